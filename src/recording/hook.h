// The global input hook: a listen-only event tap on a thread of its own that turns the
// user's mouse and keyboard input into HookMessages for the recording consumer. It never
// changes, delays or swallows an event.
//
//   auto [tx, rx] = HookChannel::make();
//   auto hook = start_global_hook(platform, std::move(tx));   // blocks until the tap runs
//   ... rx.recv() ...                                         // Installed first
//   hook->stop();                                             // Stopped last, then closed
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "base/channel.h"
#include "platform/event_tap.h"
#include "platform/platform.h"
#include "recording/types.h"

namespace recording {

// A mouse button went up (`MouseUp`) or down (`MouseDown`). `button`: "left", "right",
// "middle", "x1" or "x2".
struct HookMouseButton {
  std::string button{};
  double x = 0;
  double y = 0;
  RecordedModifiers modifiers{};
  std::uint32_t pid = 0;
  std::uint64_t ms = 0;
  bool operator==(const HookMouseButton&) const = default;
};
struct MouseUp : HookMouseButton {};
struct MouseDown : HookMouseButton {};

// The pointer moved, with or without a button held (MouseMove), or the wheel turned
// (MouseWheel: `dx` and `dy` in wheel clicks, positive up (dy) and left (dx)).
struct HookMouseDelta {
  double x = 0;
  double y = 0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  RecordedModifiers modifiers{};
  std::uint32_t pid = 0;
  std::uint64_t ms = 0;
  bool operator==(const HookMouseDelta&) const = default;
};
struct MouseMove : HookMouseDelta {};
struct MouseWheel : HookMouseDelta {};

// A key went down or up (repeated key-downs are never sent). `keycode` is the macOS virtual
// key code, kNoKeycode for a key without one; `keysym` (0: unknown) what the key typed or
// named, `native_keycode` and `native_state` the desktop's own key number and modifier state
// (with the layout group), so that a replay can bring about the same symbol.
inline constexpr std::uint16_t kNoKeycode = 0xFFFF;
struct Key {
  std::uint16_t keycode = 0;
  bool is_down = false;
  bool is_repeat = false;
  RecordedModifiers modifiers{};
  std::uint32_t pid = 0;
  std::uint64_t ms = 0;
  std::uint32_t keysym = 0;
  std::uint32_t native_keycode = 0;
  std::uint32_t native_state = 0;
  bool operator==(const Key&) const = default;
};

// The tap is installed, enabled and running (sent only with true).
struct Installed {
  bool ok = true;
};
// Setting up the tap failed ("recording_hook_failed") or the system disabled it
// ("recording_hook_disabled").
struct HookError {
  std::string code{};
};
// The tap's loop has returned; the thread's last message.
struct Stopped {};

using HookMessage =
    std::variant<MouseUp, MouseDown, MouseMove, Key, Installed, HookError, Stopped, MouseWheel>;
using HookChannel = base::Channel<HookMessage>;

inline constexpr std::string_view kHookFailed = "recording_hook_failed";
inline constexpr std::string_view kHookDisabled = "recording_hook_disabled";
inline constexpr std::string_view kInputMonitoringDenied = "INPUT_MONITORING_PERMISSION_DENIED";

// The event types the tap watches: moves, the three kinds of buttons with their drags, the
// wheel, and keys.
platform::EventMask hook_event_mask();

// The owner's handle of a running hook.
class HookHandle {
 public:
  HookHandle(std::shared_ptr<platform::TapStopper> stopper, std::thread thread)
      : stopper_(std::move(stopper)), thread_(std::move(thread)) {}
  HookHandle(HookHandle&&) noexcept = default;
  HookHandle& operator=(HookHandle&&) noexcept = default;
  // Stops the tap if the owner did not.
  ~HookHandle() { stop(); }

  // Stops the tap's loop and waits for its thread; a second call does nothing.
  void stop();

 private:
  std::shared_ptr<platform::TapStopper> stopper_;
  std::thread thread_;
};

struct HookOptions {
  // How long a start waits for the tap thread to report. A tap that never reports fails
  // the start with "recording_hook_failed" instead of holding the caller for ever.
  std::chrono::milliseconds ready_timeout{5000};
};

// Checks Input Monitoring (asking for it when not granted), starts the tap thread and
// waits until the tap runs. Errors: "INPUT_MONITORING_PERMISSION_DENIED" (no thread
// started), "recording_hook_failed" (the tap could not be created or attached, the thread
// could not start, or it did not report in time).
std::expected<std::unique_ptr<HookHandle>, std::string> start_global_hook(
    std::shared_ptr<platform::Platform> platform, HookChannel::Sender tx, HookOptions options = {});

// The button of an other-mouse event by its button number: 1 "right", 2 "middle", 3 "x1",
// 4 "x2", anything else "left".
std::string mouse_button_from_event(const platform::InputEvent& event);

// The modifier flags of an event as recorded modifiers.
RecordedModifiers modifiers_from_flags(std::uint64_t flags);

// The message of one tap event, or none when it produces nothing (not input of interest, a
// motionless plain move, an auto-repeated or out-of-range key, a key typed into this
// process). `own_pid` is this process; `ms` the milliseconds since the tap thread started.
std::optional<HookMessage> hook_message_from_event(const platform::InputEvent& event,
                                                   std::uint32_t own_pid, std::uint64_t ms);

// The keyboard-hook diagnosis: on this platform it answers "unsupported".
std::expected<RecordingHookDiagnostics, std::string> diagnose_keyboard_hook(
    std::optional<std::uint64_t> duration_ms);

}  // namespace recording
