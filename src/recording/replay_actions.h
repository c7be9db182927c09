// Posting a replayed event's input onto the desktop. Every press and every release is
// posted at its own recorded time, straight to the desktop: a held key or button stays down
// until its release comes, modifier keys are pressed and released as they were, and every
// pointer movement is replayed (where its window is now), so holds, drags and their paths
// keep their timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "recording/replay.h"
#include "recording/replay_focus.h"
#include "recording/replay_input.h"
#include "recording/types.h"
#include "tools/executor.h"

namespace recording {

struct StepOutcome {
  std::string status;  // "executed", "skipped", "failed"
  std::optional<std::string> error_code;
  // What could not be replayed, and why, for a skipped or failed step (reaches the page).
  std::optional<std::string> detail{};
};

// What an event's action came to: an outcome to report, nothing (a move that needed no
// call), or the stop flag seen.
struct ActionResult {
  std::optional<StepOutcome> outcome;
  bool aborted = false;
};

// A key the replay holds down: what identifies it in the recording, and the symbol its press
// was posted with (its release is posted with the same).
struct HeldKey {
  std::optional<std::uint32_t> x_keycode;  // the recorded desktop key number
  std::optional<PressedKey> identity;      // the recorded key, code or vk
  std::uint32_t keysym = 0;
};

struct PassState {
  std::vector<HeldKey> keys;           // in press order
  std::vector<std::uint32_t> buttons;  // platform button numbers held down by the replay
  // Presses held back because they would have gone to this application's own windows: their
  // releases are held back too.
  std::vector<HeldKey> held_back_keys;
  std::vector<std::uint32_t> held_back_buttons;
  std::uint64_t previous_time_ms = 0;
};

// The code of a step held back because its input would have gone to one of this
// application's own windows (the toolbar, a dialog): the replay never drives itself.
inline constexpr std::string_view kOwnWindowInput = "own_window_input";

// The window an event is replayed into, as the focus step worked it out.
struct EventWindow {
  std::optional<EventWindowInfo> info;
  std::optional<WindowGuardSpec> guard;
  std::optional<WindowPair> pair;
  std::optional<std::string> focus_key;
};

// Waits for `deadline` on `clock`; false when `stop` is requested before or during the wait.
bool wait_for_instant(platform::Clock& clock, platform::Instant deadline,
                      const std::stop_token& stop);

// Posts the input of one event after another within a pass; `pass` holds what the replay
// keeps pressed between events.
class ReplayActions {
 public:
  ReplayActions(platform::Platform& plat, tools::ToolExecutor& executor,
                const ReplaySettings& settings, std::stop_token stop)
      : plat_(plat), executor_(executor), settings_(settings), stop_(std::move(stop)) {}

  // The displays' areas, which a pointer position must lie on; read at each pass's start.
  void set_display_areas(std::vector<platform::Rect> areas) { display_areas_ = std::move(areas); }

  // Posts the event's input (`due`: its time, from which a typed text's characters are
  // spread out) and answers the step's outcome, or that the replay was stopped.
  ActionResult act(std::size_t index, const RecordedEvent& e, const EventWindow& w, PassState& pass,
                   platform::Instant due);
  // Lets go of every key and button the pass still holds, last pressed first.
  void release_held(PassState& pass);

 private:
  bool stopped() const { return stop_.stop_requested(); }
  bool held_matches(const HeldKey& h, const RecordedEvent& e, std::uint32_t sym) const;
  bool post_key(std::uint32_t sym, bool down);
  ActionResult key_action(std::size_t index, const RecordedEvent& e, PassState& pass,
                          platform::Instant due);
  // A text typed as a whole goes one character at a time, no faster than the replay's
  // rate (its schedule kept a slot for each).
  ActionResult type_text(const std::string& step, const std::string& text, const PassState& pass,
                         platform::Instant due);
  ActionResult mouse_action(const RecordedEvent& e, const EventWindow& w, PassState& pass);
  // Whether keys posted now would go to one of this application's own windows.
  bool keys_go_to_own_window();
  // Whether a press at `p` would land in one of this application's own windows.
  bool point_in_own_window(const ScreenPoint32& p);

  platform::Platform& plat_;
  tools::ToolExecutor& executor_;
  const ReplaySettings& settings_;
  std::stop_token stop_;
  std::vector<platform::Rect> display_areas_;
};

}  // namespace recording
