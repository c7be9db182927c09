// What a hotkey does once it has fired, from a keyboard shortcut or a mouse binding, and
// the events hotkeys send to the web pages.
//
// Start/stop stops a running auto-click run, find-and-click task or replay here, in the back
// end, and then tells the pages ("run-state"), so a stop never waits for a page that is busy,
// frozen or gone. With none of those running it sends "hotkey-apply-and-toggle", and the page
// of the main window starts its chosen skill (or ends its recording) through the ordinary
// commands. Panic stops every kind of run, a recording included, announces the click engine's
// new status and tells the pages. Record-new only sends its event; toggle-window hides or
// shows the main window. While capture mode is on, a hotkey is only reported
// ("hotkey-capture-input") and runs nothing; panic still stops whatever runs.
//
// What keeps state (the hotkey window, the order of start/stop presses) is the hotkey
// service's (service.h); these are the stateless parts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/window.h"
#include "hotkey/types.h"

namespace hotkey {

inline constexpr std::string_view kMainWindowLabel = "new";

// Every kind of run as the back end sees it. A run whose stop has been asked for counts as
// ended: it ends within moments and starts nothing more.
struct RunState {
  bool clicking = false;  // the click loop runs
  std::uint64_t click_run_id = 0;
  bool runtime = false;  // a find-and-click task runs
  // "Idle", "Recording" or "Replaying".
  std::string recorder = "Idle";
  std::optional<std::string> recording_session_id;
  std::optional<std::uint64_t> recording_run_id;
  std::optional<std::string> recording_started_at;
  std::optional<std::uint64_t> replay_run_id;
  // True when any of the above runs.
  bool any() const { return clicking || runtime || recorder != "Idle"; }
  // {clicking, clickRunId, runtime, recorder, recordingSessionId, recordingRunId,
  //  recordingStartedAt, replayRunId}
  framework::Json to_json() const;
};

RunState read_run_state(const HotkeyContext& ctx);

// What a stop by hotkey ended.
struct StoppedRuns {
  std::vector<std::string> kinds;                   // "click", "runtime", "replay", "recording"
  std::optional<framework::Json> recording_result;  // the ended recording's RecordingResult
  bool empty() const { return kinds.empty(); }
};

// Stops the running auto-click run, find-and-click tasks and replay, and with
// `include_recording` a recording too (its result is kept in the answer). `reason` is
// "hotkey" or "panic_hotkey".
StoppedRuns stop_active_runs(const HotkeyContext& ctx, bool include_recording,
                             std::string_view reason);

// Sends "run-state" {reason, stopped, state, recordingResult} to every window.
void emit_run_state(const HotkeyContext& ctx, std::string_view reason, const StoppedRuns& stopped);

// The panic stop: logs, stops the click run with the panic reason, sends "status-changed"
// and prints the panic line with `text`.
void run_panic(const HotkeyContext& ctx, std::string_view text);

}  // namespace hotkey
