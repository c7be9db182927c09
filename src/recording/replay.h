// Replaying a recording onto today's windows: the events in time order, the recorded gaps
// between them, each event's window brought to the front, and each event turned into calls
// of the action tools; once, a fixed number of passes, or in a loop until stopped. Every
// step and the one result are reported as trace events.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app_handle.h"
#include "platform/platform.h"
#include "recording/replay_input.h"
#include "recording/replay_options.h"
#include "recording/types.h"

namespace recording {

using WindowPair = std::pair<std::uint64_t, std::uint32_t>;  // (hwnd, pid)

// What a request asks of the run as a whole.
struct ReplaySettings {
  std::string mode{};  // the request's replayMode, or "loop"
  bool loop = true;    // unless the mode is exactly "fixed"
  std::uint32_t count = 3;
  std::uint64_t tail_ms = 0;  // pause after a pass, up to the recording's length
  bool has_tail = false;
  std::optional<WindowPair> target{};
  std::optional<RecordingWindowRect> window_rect_start{};
  std::optional<std::string> window_label{};
};

ReplaySettings derive_replay_settings(const RecordingReplayRequest& request);

// (position in the request, event), stably sorted by timeMs.
using OrderedEvents = std::vector<std::pair<std::size_t, RecordedEvent>>;
OrderedEvents order_events(const std::vector<RecordedEvent>& events);

// Runs a whole replay on the calling thread and reports it; `emitted` makes the result
// reported once.
void run_recording_replay(framework::AppHandle& app, platform::Platform& plat,
                          const ReplayOptions& options, const RecordingReplayRequest& request,
                          std::uint64_t run_id, const std::atomic<bool>& stop,
                          std::atomic<bool>& emitted);

}  // namespace recording
