// The mouse hotkey listener: an active event tap on a thread of its own that sees every
// mouse button press on the desktop, swallows the presses of bound buttons (and their
// releases) so that the application under the pointer never receives them, and forwards
// what it saw to a worker thread, which decides when a binding fires.
//
// The right, middle, X1 and X2 buttons fire when they go down. The left button fires only
// after it has been held for 400 ms without moving more than 6 points, and outside capture
// mode its clicks are never swallowed, so ordinary clicks keep working.
//
// How long the left button was held is judged by the events' own times, not by when the
// listener learned of them: a release stamped less than 400 ms after its press is a click
// however late it arrives, and a release or drag stamped later proves the hold. A check 400
// ms after the press is handled in order with the events already received; outside capture
// mode it fires a still-held press (the binding's action comes while the button is down), in
// capture mode it waits for that proof, so a quick click whose release is delivered late is
// never reported as MOUSE_LEFT.
//
// The listener is started on demand and stays until its hotkey service stops. When the system
// takes the tap away it is installed again (logged); if that fails the status turns Failed
// and the failure is logged, so mouse hotkeys never die silently.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hotkey/mouse_binding.h"
#include "hotkey/types.h"

namespace hotkey {

class HotkeyService;

enum class MouseListenerState { NotStarted, Running, Failed };

struct MouseListenerStatus {
  MouseListenerState state = MouseListenerState::NotStarted;
  std::string message;  // for Failed
};

// What the tap forwards to the worker.
struct MouseHookEvent {
  enum Kind : std::uint8_t { Down = 0, Up = 1, Drag = 2 };
  std::uint8_t kind = Down;
  std::uint8_t button = 0;  // Down and Up
  std::int32_t x = 0;
  std::int32_t y = 0;
  Modifiers mods{};  // Down only
  // When it happened, in nanoseconds of the event source's clock; 0 when unknown (the
  // listener then takes the time it received the event).
  std::int64_t time = 0;
};

inline constexpr std::chrono::milliseconds kLongPress{400};
inline constexpr std::int32_t kLongPressSlop = 6;  // points the pointer may move in x and in y

class MouseListener {
 public:
  // `start_timeout`: how long ensure_started waits for the tap to come up.
  MouseListener(HotkeyService& service, std::chrono::milliseconds start_timeout);
  ~MouseListener();
  MouseListener(const MouseListener&) = delete;
  MouseListener& operator=(const MouseListener&) = delete;

  // Starts the listener unless it runs; answers success or why it cannot run:
  // "INPUT_MONITORING_PERMISSION_DENIED", "Failed to install mouse hotkey listener", "Failed
  // to create mouse hotkey runloop source" (all final for the service), "Timed out while
  // starting mouse hotkey listener" (the next call tries again), or "Mouse hotkey listener
  // stopped" once stop() has run. Waits up to the start time-out.
  std::expected<void, std::string> ensure_started(const HotkeyContext& ctx);

  MouseListenerStatus status() const;

  // Stops the tap, its worker and the long-press checks, and waits for all of them; the
  // listener never starts again. Idempotent.
  void stop();

  // The running listener claims only the presses it may have to swallow (on X11 it grabs
  // them, and a grabbed button is lost to every other program): every press in capture mode,
  // else those of the bound buttons other than the left. Claims the presses `set` needs and
  // answers the buttons another program holds (not claimed); nothing while no listener runs.
  std::vector<std::uint8_t> claim_buttons(const MouseBindingSet& set);
  // Claims what the current bindings and capture mode need, releasing the rest; a button held
  // elsewhere is logged.
  void refresh_claims();

  // Whether the tap swallows this press: every press in capture mode, never a left press
  // otherwise, else a press that a binding matches.
  bool should_consume_button_down(std::uint8_t button, const Modifiers& mods) const;

  // Acts on a press that is to fire: reports it in capture mode, else runs the matching
  // binding's action.
  void dispatch_binding(const HotkeyContext& ctx, std::uint8_t button, const Modifiers& mods);

  // How long ensure_started waits for the tap to come up, from the next start on.
  void set_start_timeout(std::chrono::milliseconds timeout);
  // Called on the tap thread before the tap is created, for a test to hold it up.
  void set_before_tap_hook(std::function<void()> hook);
  // How many installs of the tap have run (the first and every re-installation).
  std::uint64_t tap_installs() const;
  // Blocks until the worker has handled every event the tap forwarded before the call and
  // every long-press check already due by the platform's clock, the bindings they fire run;
  // false when that took longer than `timeout`. What a caller waits on before it concludes
  // that a press fired nothing.
  bool wait_until_handled(std::chrono::milliseconds timeout);

  struct Impl;  // the .cpp's

 private:
  std::unique_ptr<Impl> impl_;
};

// "the mouse button MOUSE_X1 is already taken by another program"
std::string taken_button_message(std::uint8_t button);

// Converts a coordinate of the event's location: clamped to the 32-bit range, NaN to 0,
// truncated toward zero.
std::int32_t clamp_coordinate(double v);

}  // namespace hotkey
