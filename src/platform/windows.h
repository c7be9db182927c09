// The system's list of windows, front to back, each entry a dictionary of typed values
// (platform/value.h) under the keys below. Entries are read defensively: the list may hold
// values that are not dictionaries, and a dictionary may miss keys or hold values of
// unexpected types.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/types.h"
#include "platform/value.h"

namespace platform {

// Keys of a window entry.
namespace window_keys {
inline constexpr std::string_view number = "kCGWindowNumber";           // number
inline constexpr std::string_view owner_pid = "kCGWindowOwnerPID";      // number
inline constexpr std::string_view owner_name = "kCGWindowOwnerName";    // text
inline constexpr std::string_view name = "kCGWindowName";               // text (the title)
inline constexpr std::string_view bounds = "kCGWindowBounds";           // dictionary
inline constexpr std::string_view layer = "kCGWindowLayer";             // number, 0 = normal
inline constexpr std::string_view is_onscreen = "kCGWindowIsOnscreen";  // boolean
// Keys of the bounds dictionary: numbers, global points.
inline constexpr std::string_view x = "X";
inline constexpr std::string_view y = "Y";
inline constexpr std::string_view width = "Width";
inline constexpr std::string_view height = "Height";
}  // namespace window_keys

enum class WindowListOption : std::uint32_t {
  all = 0,               // every window, front to back
  on_screen_only = 1,    // only windows that are on screen, front to back
  including_window = 8,  // only the window given as the relative window
};

// A window that input goes to: its number and the process that owns it (0 when unknown).
struct InputWindow {
  WindowNumber number = 0;
  Pid pid = 0;
  friend bool operator==(const InputWindow&, const InputWindow&) = default;
};

class WindowList {
 public:
  virtual ~WindowList() = default;

  // Copies the window list for `option`. `relative_to` names the window for
  // including_window and is ignored otherwise. No value when the query fails; an empty
  // array when nothing matches.
  virtual std::optional<Array> window_list(WindowListOption option,
                                           WindowNumber relative_to = 0) = 0;

  // The window that takes keyboard input now (the one with the input focus). No value when
  // no window has the focus or the desktop cannot tell.
  virtual std::optional<InputWindow> focused_window() { return std::nullopt; }

  // The window that takes pointer input at a point: the front-most window there whose input
  // region holds it. Windows that let input through (click-through overlays) are passed
  // over. No value over the bare desktop or when the desktop cannot tell.
  virtual std::optional<InputWindow> window_at(Point) { return std::nullopt; }
};

// This process, the owner of the application's own windows.
Pid own_pid();

// A window entry as the back ends build it (a convenience; entries read from the list are
// not guaranteed to have this shape).
Dictionary make_window_entry(WindowNumber number, Pid owner_pid, std::string_view owner_name,
                             std::string_view title, const Rect& bounds, std::int64_t layer = 0,
                             bool on_screen = true);

}  // namespace platform
