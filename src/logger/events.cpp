#include "logger/events.h"

#include "base/json_text.h"
#include "logger/dispatch.h"
#include "logger/format.h"
#include "logger/logger.h"

namespace logger {
namespace {

constexpr std::string_view kBuildOs = "linux";

constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace

void log_app_start(const std::filesystem::path& log_dir, std::string_view app_version) {
  log_event(Level::Info, kTarget, "app started",
            {
                Field("event", "app_start"),
                Field("log_dir", log_dir.string()),
                Field("log_file", kLogFileName),
                Field("app_version", app_version),
                Field("os", kBuildOs),
                Field("arch", build_arch()),
            });
}

void log_click_start(const ClickStart& run) {
  if (!enabled(Level::Info, kTarget)) return;
  std::optional<double> scale;
  if (run.target_scale_factor) scale = static_cast<double>(*run.target_scale_factor);

  // The parameters and the guard are logged twice each, as embedded JSON. Values that are
  // not JSON strings are embedded directly; anything else goes through the text rules.
  std::optional<std::string> params_text;
  if (run.strategy_params.is_string()) {
    params_text =
        run.strategy_params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::optional<nlohmann::json> guard;
  if (run.window_guard_json) {
    guard = parse_json_field(*run.window_guard_json);
    if (guard && guard->is_string()) guard.reset();
  }
  auto params_field = [&](std::string_view name, bool display) {
    if (!params_text) return Field::json(name, run.strategy_params);
    return display ? Field::debug(name, *params_text) : Field(name, *params_text);
  };
  auto guard_field = [&](std::string_view name) {
    if (guard) return Field::json(name, *guard);
    return Field(name, run.window_guard_json);  // absent, or text that is not JSON
  };
  log_event(Level::Info, kTarget, "click loop started",
            {
                Field("event", "click_start"),
                Field("run_id", run.run_id),
                Field("interval_ms", run.interval_ms),
                Field("min_interval_ms", run.min_interval_ms),
                Field("max_duration_ms", run.max_duration_ms),
                Field("button", run.button),
                Field("target_type", run.target_type),
                Field("target_x", run.target_x),
                Field("target_y", run.target_y),
                Field("target_screen_x", run.target_screen_x),
                Field("target_screen_y", run.target_screen_y),
                Field("target_hwnd", run.target_hwnd),
                Field("target_client_w", run.target_client_w),
                Field("target_client_h", run.target_client_h),
                Field("target_screen_device", run.target_screen_device),
                Field("target_scale_factor", scale),
                guard_field("window_guard"),
                guard_field("window_guard_json"),
                Field("intent_id", run.intent_id.value_or("null")),
                Field("strategy_name", run.strategy_name),
                params_field("strategy_params", /*display=*/true),
                params_field("strategy_params_json", /*display=*/false),
            });
}

void log_click_stop(std::optional<std::uint64_t> run_id, std::string_view stop_reason,
                    std::optional<std::uint64_t> elapsed_ms) {
  log_event(Level::Info, kTarget, "click loop stopped",
            {
                Field("event", "click_stop"),
                Field("run_id", run_id),
                Field("stop_reason", stop_reason),
                Field("elapsed_ms", elapsed_ms),
            });
}

void log_watchdog_fired(std::optional<std::uint64_t> run_id, std::uint64_t max_duration_ms,
                        std::optional<std::uint64_t> elapsed_ms) {
  log_event(Level::Warn, kTarget, "watchdog fired",
            {
                Field("event", "watchdog_fired"),
                Field("run_id", run_id),
                Field("max_duration_ms", max_duration_ms),
                Field("elapsed_ms", elapsed_ms),
            });
}

void log_panic_triggered(std::uint64_t run_id) {
  log_event(Level::Warn, kTarget, "panic hotkey triggered",
            {Field("event", "panic_triggered"), Field("run_id", run_id)});
}

void log_panic_triggered_idle() {
  log_event(Level::Warn, kTarget, "panic hotkey triggered while idle",
            {Field("event", "panic_triggered_idle")});
}

void log_error_event(std::string_view category, std::string_view message,
                     std::optional<std::uint64_t> run_id, std::optional<std::string_view> debug,
                     std::optional<std::span<const std::string>> source_chain,
                     std::optional<std::int32_t> x, std::optional<std::int32_t> y) {
  if (!enabled(Level::Error, kTarget)) return;
  std::optional<std::string> chain;
  if (source_chain) {
    chain.emplace("[");
    bool first = true;
    for (const std::string& cause : *source_chain) {
      if (!first) *chain += ", ";
      first = false;
      base::append_json_string(*chain, cause);
    }
    *chain += "]";
  }
  log_event(Level::Error, kTarget, message,
            {
                Field("event", "error"),
                Field("category", category),
                Field("run_id", run_id),
                Field("debug", debug),
                Field::debug("source_chain", chain),
                Field("x", x),
                Field("y", y),
            });
}

void log_window_guard_error(std::string_view message, std::optional<std::uint64_t> run_id,
                            std::string_view window_guard_json) {
  log_event(Level::Error, kTarget, message,
            {
                Field("event", "error"),
                Field("category", "window_guard"),
                Field("run_id", run_id),
                Field("window_guard", window_guard_json),
            });
}

}  // namespace logger
