// Synthetic input: posting mouse and keyboard events at the hardware (HID) level, reading
// the pointer, and the vocabulary of input events that event taps see (event_tap.h).
//
// Event type numbers, flag bits, field numbers and key codes are those of the macOS event
// system, so the logic above this layer is written in its terms; each back end translates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

// Input event types (numbers of the macOS event system). Taps also receive the two
// "tap disabled" notices, which are not input.
enum class EventType : std::uint32_t {
  null = 0,
  left_mouse_down = 1,
  left_mouse_up = 2,
  right_mouse_down = 3,
  right_mouse_up = 4,
  mouse_moved = 5,
  left_mouse_dragged = 6,
  right_mouse_dragged = 7,
  key_down = 10,
  key_up = 11,
  flags_changed = 12,
  scroll_wheel = 22,
  other_mouse_down = 25,
  other_mouse_up = 26,
  other_mouse_dragged = 27,
  tap_disabled_by_timeout = 0xFFFFFFFEu,
  tap_disabled_by_user_input = 0xFFFFFFFFu,
};

constexpr std::uint32_t type_number(EventType t) { return static_cast<std::uint32_t>(t); }

// A set of event types: bit t stands for type t. The tap notices have no bit; taps always
// receive them.
using EventMask = std::uint64_t;
constexpr EventMask mask_of(EventType t) {
  return type_number(t) < 64 ? EventMask{1} << type_number(t) : 0;
}
template <class... T>
constexpr EventMask mask_of(EventType first, T... rest) {
  return (mask_of(first) | ... | mask_of(rest));
}

// Modifier flag bits of an event.
namespace event_flags {
inline constexpr std::uint64_t alpha_shift = 0x10000;  // caps lock
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t alternate = 0x80000;  // Option / Alt
inline constexpr std::uint64_t command = 0x100000;   // Command / Super
inline constexpr std::uint64_t numeric_pad = 0x200000;
inline constexpr std::uint64_t help = 0x400000;
inline constexpr std::uint64_t secondary_fn = 0x800000;
}  // namespace event_flags

// Mouse button numbers: 0 left, 1 right, 2 centre; 3 and 4 are the side buttons (X1, X2).
namespace mouse_button {
inline constexpr std::uint32_t left = 0;
inline constexpr std::uint32_t right = 1;
inline constexpr std::uint32_t center = 2;
inline constexpr std::uint32_t x1 = 3;
inline constexpr std::uint32_t x2 = 4;
}  // namespace mouse_button

// Integer fields of an event, by their numbers in the macOS event system.
enum class EventField : std::uint32_t {
  mouse_click_state = 1,
  mouse_button_number = 3,
  mouse_delta_x = 4,
  mouse_delta_y = 5,
  keyboard_autorepeat = 8,
  keyboard_keycode = 9,
  target_pid = 40,
  source_pid = 41,
};

// A mouse event to post. Optional fields that are absent are not set on the event.
struct MouseEvent {
  EventType type = EventType::mouse_moved;
  Point location{};                           // global points
  std::uint32_t button = mouse_button::left;  // button number
  std::optional<std::int64_t> click_state{};  // field 1: 1 single, 2 double click, ...
  std::optional<std::int64_t> delta_x{};      // field 4
  std::optional<std::int64_t> delta_y{};      // field 5
  std::optional<std::uint64_t> flags{};       // absent: the flags are left as they are
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// A keyboard event to post.
struct KeyEvent {
  std::uint16_t keycode = 0;  // macOS virtual key code (platform/keycodes.h)
  bool down = true;
  std::optional<std::uint64_t> flags{};  // absent: the flags are left as they are
  std::u16string text{};                 // attached Unicode string (UTF-16); empty: none
  // The key by the symbol it must produce (an X keysym: a character of any layout, or a
  // named key), in place of `keycode`. The press goes to a key of the current layout that
  // gives the symbol, with the Shift and level-3 (AltGr) state it needs for just that press;
  // a symbol the layout lacks is lent a spare key. The release lets go of the key the press
  // went to. `flags` are not applied to such an event.
  std::optional<std::uint32_t> keysym{};
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Why an event could not be posted: the event source or the event itself could not be
// created. Nothing was posted in either case.
enum class PostError { source_unavailable, event_unavailable };

constexpr std::string_view to_string(PostError e) {
  return e == PostError::source_unavailable ? "event source unavailable" : "event unavailable";
}

// Why a group of events could not be posted: the first event (index into the group) that
// could not be created, and why. Nothing of the group was posted.
struct GroupPostError {
  std::size_t index = 0;
  PostError error = PostError::event_unavailable;
  friend bool operator==(const GroupPostError&, const GroupPostError&) = default;
};

// An input event as event taps see it. Fields that do not apply to the type read 0.
struct InputEvent {
  EventType type = EventType::null;
  Point location{};         // global points
  std::uint64_t flags = 0;  // modifier flags held at the event
  std::int64_t click_state = 0;
  std::int64_t button_number = 0;
  std::int64_t delta_x = 0;
  std::int64_t delta_y = 0;
  std::int64_t autorepeat = 0;  // not 0 for an auto-repeated key down
  std::int64_t keycode = 0;     // macOS virtual key code
  std::int64_t target_pid = 0;  // process the event is delivered to, 0 when unknown
  std::int64_t source_pid = 0;  // process that produced the event, 0 for hardware input
  // When the event happened, in nanoseconds on the event source's own monotonic clock; 0
  // when unknown. Only differences between events of one source mean something.
  std::int64_t timestamp = 0;
  // What a key event produced where the desktop tells it (0 when unknown): the symbol (an X
  // keysym, resolved with the modifiers, Caps Lock, level 3 and layout group of the event),
  // the desktop's own key number, and its modifier state before the event.
  std::int64_t keysym = 0;
  std::int64_t native_keycode = 0;
  std::int64_t native_state = 0;

  // The integer field by number; fields not listed in EventField read 0.
  std::int64_t field(EventField f) const;
  std::int64_t field(std::uint32_t number) const { return field(static_cast<EventField>(number)); }

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Posts synthetic input at the hardware level: the events reach whatever window is under
// the pointer or has the keyboard focus, as real input would. Every call creates its own
// event source and event, so calls may come from any thread at once.
class EventPoster {
 public:
  virtual ~EventPoster() = default;

  virtual std::expected<void, PostError> post_mouse_event(const MouseEvent& event) = 0;
  virtual std::expected<void, PostError> post_key_event(const KeyEvent& event) = 0;

  // Posts several mouse events back to back, in order, as one unit: every event (and its
  // source) is created before the first one is posted, so a failure to create one posts
  // none of them. A press posted this way is never left without the release that follows
  // it in the group.
  virtual std::expected<void, GroupPostError> post_mouse_events(
      std::span<const MouseEvent> events) = 0;

  // A group of a stream of clicks from the calling thread: posted as post_mouse_events posts
  // it, but the call returns once the events are handed to the system, without waiting until
  // it has taken them (settle_posted() waits for that). With `at_pointer` every press and
  // release goes wherever the pointer is now, without moving it: their location is where it
  // was last read. Back ends without a faster way post the group as post_mouse_events does.
  virtual std::expected<void, GroupPostError> post_mouse_stream(std::span<const MouseEvent> events,
                                                                bool at_pointer) {
    (void)at_pointer;
    return post_mouse_events(events);
  }
  // Waits until the system has taken every event the calling thread posted.
  virtual void settle_posted() {}

  // The pointer position in global points, fractional where the system reports fractions;
  // no value when it cannot be read.
  virtual std::optional<Point> pointer_location() = 0;

  // Whether mouse button `button` (mouse_button::left, ...) is held down now as the system
  // sees it, which can be ahead of what an event tap has delivered; no value when that cannot
  // be told.
  virtual std::optional<bool> mouse_button_down(std::uint32_t button) {
    (void)button;
    return std::nullopt;
  }
};

}  // namespace platform
