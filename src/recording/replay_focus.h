// Bringing a recorded event's window to the front before it is replayed: the window
// identity an event carries, the "focus_window" payload built from it, one focus attempt on
// the main thread (the only thread that may activate windows) with a time limit, retries
// while the window is still missing, and the stop-aware wait every replay pause uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/targets.h"
#include "framework/app_handle.h"
#include "recording/replay_options.h"
#include "recording/types.h"
#include "tools/executor.h"

namespace recording {

using pavro::config::WindowGuardSpec;

// The window an event was aimed at; texts are trimmed and never empty; at least one member
// is present.
struct EventWindowInfo {
  std::optional<std::uint64_t> hwnd{};
  std::optional<std::uint32_t> pid{};
  std::optional<std::string> exe{};
  std::optional<std::string> class_name{};
  std::optional<std::string> title{};
  bool operator==(const EventWindowInfo&) const = default;
};

inline constexpr std::string_view kFocusDispatchFailed = "FOCUS_DISPATCH_FAILED";
inline constexpr std::string_view kFocusDispatchTimeout = "FOCUS_DISPATCH_TIMEOUT";

std::optional<EventWindowInfo> extract_event_window_info(const RecordedEvent& event);
std::optional<Json> focus_window_payload(const EventWindowInfo& info);
std::optional<Json> window_payload_from_spec(const WindowGuardSpec& spec);

// The executor a replay builds with `options` (or the standard one).
std::unique_ptr<tools::ToolExecutor> make_replay_executor(const ReplayOptions& options,
                                                          std::string session_id,
                                                          std::uint64_t run_id);

// One "focus_window" call on the main thread, answered within `options.focus_timeout`. A
// stop requested through `stop` ends the wait at once (answered as a time-out): a main
// thread that is busy ending the application never holds a stopping replay.
tools::ToolResult invoke_focus_window_for_replay(framework::AppHandle& app,
                                                 const ReplayOptions& options,
                                                 std::string_view session_id, std::uint64_t run_id,
                                                 std::string_view step_id, const Json& window,
                                                 std::stop_token stop = {});

// Whether a focus answer names the focused window ({hwnd, pid}, both non-zero).
std::optional<std::pair<std::uint64_t, std::uint32_t>> focused_window(const tools::ToolResult& r);

// Focus with up to 20 retries, 100 ms apart, while the answer is "WINDOW_NOT_FOUND" or
// "ACTIVATE_FAILED". The pause between attempts is one "wait" call of `executor`, whose
// stop (ToolExecutor::stop) should be `stop`: a stop then ends the pause, and the retries,
// at once.
tools::ToolResult invoke_focus_window_for_replay_with_retry(
    framework::AppHandle& app, const ReplayOptions& options, std::string_view session_id,
    std::uint64_t run_id, std::string_view step_id, const Json& window,
    const tools::ToolExecutor& executor, std::stop_token stop = {});

}  // namespace recording
