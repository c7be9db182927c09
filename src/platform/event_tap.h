// Event taps: a callback that sees global input events before applications do.
//
// A listen-only tap observes; an active tap may also swallow an event, so that no
// application receives it. A tap is created, attached to the thread that will run it,
// enabled, and then run: run() blocks that thread and calls the callback on it for every
// event of the tap's mask, until the tap is stopped from any thread.
//
// The system may disable a running tap (its callback was too slow, or input was taken over
// for security). The callback then receives an InputEvent of type tap_disabled_by_timeout
// or tap_disabled_by_user_input, whatever the mask, and no further input until the tap is
// enabled again; run() keeps running.
//
// Typical use, on a thread of its own:
//   auto tap = taps.create_event_tap({TapLocation::session, TapMode::listen_only, mask}, cb);
//   if (!tap) ...;                      // refused: retry at TapLocation::hid, or fail
//   if (!(*tap)->attach()) ...;         // no run-loop source
//   auto stopper = (*tap)->stopper();   // hand this to whoever stops the tap
//   (*tap)->set_enabled(true);
//   (*tap)->run();                      // returns after stopper->stop()
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/events.h"

namespace platform {

// Where the tap sits: at the hardware level, or where input enters the login session.
enum class TapLocation : std::uint32_t { hid = 0, session = 1 };

// Active taps may swallow events; listen-only taps only observe.
enum class TapMode : std::uint32_t { active = 0, listen_only = 1 };

// A button press an active tap must be able to swallow: a mouse button (mouse_button
// numbering) held with exactly these modifier flags (control, alternate, shift, command; the
// lock keys do not count), or with any.
struct ButtonClaim {
  std::uint32_t button = 0;
  std::uint64_t flags = 0;
  bool any_flags = false;
  friend bool operator==(const ButtonClaim&, const ButtonClaim&) = default;
};

struct TapSpec {
  TapLocation location = TapLocation::session;
  TapMode mode = TapMode::listen_only;
  EventMask mask = 0;  // event types delivered to the callback
  // Where a press can be swallowed only when its button was claimed beforehand (X11 grabs,
  // which also keep every other program from claiming it), an active tap claims every
  // button of its mask with any modifiers; given here, it claims exactly these presses
  // instead, none when empty, and EventTap::set_claims changes them later.
  std::optional<std::vector<ButtonClaim>> claims = std::nullopt;
};

// What an active tap does with an event. A listen-only tap's answer is ignored.
enum class TapVerdict { pass, swallow };

// Called on the tap's thread for every event. Must return quickly and never block.
using TapCallback = std::function<TapVerdict(const InputEvent&)>;

enum class TapError {
  refused,    // the system would not create the tap (permission, location unsupported)
  no_source,  // the tap could not be attached to a run loop
};

constexpr std::string_view to_string(TapError e) {
  return e == TapError::refused ? "event tap refused" : "event tap source unavailable";
}

// Stops a tap's run loop. Safe from any thread, any number of times, also before run() has
// started (run() then returns at once) and after the tap is gone (then it does nothing).
class TapStopper {
 public:
  virtual ~TapStopper() = default;
  virtual void stop() = 0;
};

class EventTap {
 public:
  virtual ~EventTap() = default;

  // Creates the tap's run-loop source and attaches it to the calling thread, which must be
  // the thread that calls run().
  virtual std::expected<void, TapError> attach() = 0;

  // Enables or disables delivery. A new tap starts disabled.
  virtual void set_enabled(bool enabled) = 0;
  virtual bool is_enabled() const = 0;

  // Runs the tap's loop on the calling thread until stopped. Events arrive only while a tap
  // is attached, enabled and running. A tap that is not attached returns at once.
  // Destroy a tap only after its run() has returned.
  virtual void run() = 0;

  // The handle that stops run(); it may outlive the tap.
  virtual std::shared_ptr<TapStopper> stopper() = 0;

  // Replaces the claimed presses of an active tap (TapSpec::claims); safe from any thread,
  // before run() too. Answers the claims another program holds, which this tap does not
  // get; they are tried again at the next call. Systems whose taps see every press claim
  // nothing and answer none.
  virtual std::vector<ButtonClaim> set_claims(std::vector<ButtonClaim> claims) {
    (void)claims;
    return {};
  }
};

class EventTaps {
 public:
  virtual ~EventTaps() = default;

  // Creates a tap; it receives nothing until attached, enabled and run. Newer taps are
  // placed ahead of older ones: an active tap created later sees an event first and, by
  // swallowing it, hides it from the older taps.
  virtual std::expected<std::unique_ptr<EventTap>, TapError> create_event_tap(
      const TapSpec& spec, TapCallback callback) = 0;
};

}  // namespace platform
