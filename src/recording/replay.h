// Replaying a recording onto today's windows: the events in time order, the recorded gaps
// between them, each event's window brought to the front, and each event turned into calls
// of the action tools; once, a fixed number of passes, or in a loop until stopped. Every
// step and the one result are reported as trace events.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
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

// A replay never posts faster than a person could: events recorded closer together than
// this are spread out (200 events a second), and a text typed as a whole counts one event
// per character.
inline constexpr std::uint64_t kMinEventSpacingMs = 5;
// A pass over the recording lasts at least this long, so that a loop over a recording
// without duration (or with every event at one time) cannot spin.
inline constexpr std::uint64_t kMinPassMs = 50;

// When each ordered event is due, in milliseconds from the start of its pass.
struct ReplaySchedule {
  std::vector<std::uint64_t> due_ms{};
  // A pointer movement that the next movement supersedes before it could be posted (the
  // rate limit would have delayed it past the next one's time): not posted.
  std::vector<bool> superseded{};
  // When the next pass may start, from the start of this one: the recording's length (the
  // pause after its last event included), at least kMinPassMs.
  std::uint64_t pass_ms = 0;
};

// The pause before the first event is replayed as recorded when the request knows the
// recording's length and the first event lies within it; otherwise (events built elsewhere,
// on another time base) the first event is due at once.
ReplaySchedule schedule_replay(const OrderedEvents& events,
                               std::optional<std::uint64_t> duration_ms);

// Runs a whole replay on the calling thread and reports it; `emitted` makes the result
// reported once. The replay stops when `stop` is requested: every wait of the replay (an
// event's time, a window's focus, a pause between focus attempts) wakes at once.
void run_recording_replay(framework::AppHandle& app, platform::Platform& plat,
                          const ReplayOptions& options, const RecordingReplayRequest& request,
                          std::uint64_t run_id, std::atomic<bool>& emitted,
                          std::stop_token stop = {});

}  // namespace recording
