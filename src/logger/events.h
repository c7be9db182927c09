// The application's named log events: each function writes one line with a fixed level,
// message and `event` name. None fails; each does nothing when no log is set up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace logger {

// INFO "app started": log_dir, log_file, app_version, os, arch.
void log_app_start(const std::filesystem::path& log_dir, std::string_view app_version);

// What the click controller knows when an auto-click run starts.
struct ClickStart {
  std::uint64_t run_id = 0;
  std::uint64_t interval_ms = 0;
  std::uint64_t min_interval_ms = 0;
  std::optional<std::uint64_t> max_duration_ms;  // absent for an unlimited run
  std::string_view button;                       // "left", "right", "middle"
  std::string_view target_type;                  // "none", "screen_point", "window_relative"
  std::optional<std::int32_t> target_x;
  std::optional<std::int32_t> target_y;
  std::optional<std::int32_t> target_screen_x;
  std::optional<std::int32_t> target_screen_y;
  std::optional<std::uint64_t> target_hwnd;
  std::optional<std::int32_t> target_client_w;
  std::optional<std::int32_t> target_client_h;
  std::optional<std::string_view> target_screen_device;
  std::optional<float> target_scale_factor;
  // The run's window guard as compact JSON ("{}" when it could not be serialised); absent
  // when the run has no window guard. Fills both `window_guard` and `window_guard_json`.
  std::optional<std::string_view> window_guard_json;
  std::optional<std::string_view> intent_id;  // absent is written as null
  std::string_view strategy_name;
  nlohmann::json strategy_params;
};

// INFO "click loop started".
void log_click_start(const ClickStart& run);

// INFO "click loop stopped": run_id, stop_reason, elapsed_ms.
void log_click_stop(std::optional<std::uint64_t> run_id, std::string_view stop_reason,
                    std::optional<std::uint64_t> elapsed_ms);

// WARN "watchdog fired": run_id, max_duration_ms, elapsed_ms.
void log_watchdog_fired(std::optional<std::uint64_t> run_id, std::uint64_t max_duration_ms,
                        std::optional<std::uint64_t> elapsed_ms);

// WARN "panic hotkey triggered": run_id.
void log_panic_triggered(std::uint64_t run_id);

// WARN "panic hotkey triggered while idle".
void log_panic_triggered_idle();

// ERROR with the error text as message: category, run_id, debug, source_chain (the causes,
// outermost first, written as an array of strings), x, y.
void log_error_event(std::string_view category, std::string_view message,
                     std::optional<std::uint64_t> run_id, std::optional<std::string_view> debug,
                     std::optional<std::span<const std::string>> source_chain,
                     std::optional<std::int32_t> x, std::optional<std::int32_t> y);

// ERROR with the window-guard error text as message: category "window_guard", run_id and
// window_guard (the guard's compact JSON, "{}" when it could not be serialised).
void log_window_guard_error(std::string_view message, std::optional<std::uint64_t> run_id,
                            std::string_view window_guard_json);

}  // namespace logger
