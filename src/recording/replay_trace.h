// How a replay reports itself: trace events to the log and the pages, its log lines, and
// the result, which each replay reports exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "recording/types.h"

namespace recording {

inline constexpr std::string_view kReplayLogTarget = "pavro_app::recording::replay";

// Logs the trace event (severity warn or info) and sends it to the pages.
void emit_replay_trace(framework::AppHandle& app, std::string_view session_id, std::uint64_t run_id,
                       std::string_view event, bool warn, std::optional<std::string_view> step_id,
                       Json payload);

// Sends a "recording.replay_step" (info) to the pages only.
void emit_replay_ui_trace(framework::AppHandle& app, std::string_view session_id,
                          std::uint64_t run_id, std::string_view step_id, Json payload);

// Reports the replay's result ("recording.replay_result" and the summary log line) unless
// `emitted` shows it was reported before. `skipped_steps`: how many events of the run were
// skipped (not replayed, or held back from this application's own windows).
void emit_replay_result(framework::AppHandle& app, std::string_view session_id,
                        std::uint64_t run_id, std::string_view status,
                        std::optional<std::string_view> stop_reason,
                        std::optional<std::string_view> error_code, std::atomic<bool>& emitted,
                        std::uint64_t skipped_steps = 0);

// The replay's log lines.
void log_replay_initial_focus(std::string_view session_id, std::uint64_t run_id,
                              std::uint64_t target_hwnd, std::uint32_t target_pid, bool success,
                              const std::optional<std::string>& error_code, const Json& result);
void log_replay_focus_failed(std::string_view session_id, std::uint64_t run_id, std::size_t index,
                             std::string_view event_type,
                             const std::optional<std::string>& error_code);
void log_replay_move_invoke(std::string_view session_id, std::uint64_t run_id, std::size_t index,
                            std::int32_t x, std::int32_t y, const std::optional<Json>& window);
void log_replay_move_result(std::string_view session_id, std::uint64_t run_id, std::size_t index,
                            bool success, const std::optional<std::string>& error_code,
                            const Json& result);
void log_replay_step_failed(std::string_view session_id, std::uint64_t run_id, std::size_t index,
                            std::string_view event_type,
                            const std::optional<std::string>& error_code);

}  // namespace recording
