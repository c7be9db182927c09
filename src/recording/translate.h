// Turning hook messages into recorded events, recognising the configured hotkeys in a
// recorded event, and storing an event in the running session with its report to the
// pages ("recording.event").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/targets.h"
#include "framework/app_handle.h"
#include "platform/platform.h"
#include "recording/hook.h"
#include "recording/types.h"

namespace recording {

using pavro::config::WindowGuardSpec;

// The window identity written into an event's `data`; absent values are written as null.
struct WindowMeta {
  std::optional<std::uint64_t> hwnd{};
  std::optional<std::uint32_t> pid{};
  std::optional<std::string> exe{};
  std::optional<std::string> class_name{};
  std::optional<std::string> title{};
  bool operator==(const WindowMeta&) const = default;
};

struct MouseCoordsAndMeta {
  RecordedCoords coords;
  WindowMeta meta;
  std::string coord_space{};  // "window_rect" or "screen"
};

// One row of the key table: the DOM `code`, the `key` without and with Shift, and the text
// the key types (Enter, Tab and Space; letters, digits and punctuation type their key).
struct KeyInfo {
  std::string_view code;
  std::string_view key;
  std::string_view shifted_key;
  std::optional<std::string_view> text{};
};

// The row of a macOS virtual key code; none for codes without one. Modifier keys have rows
// ("ShiftLeft"/"Shift", "ControlLeft"/"Control", "AltLeft"/"Alt", "MetaLeft"/"Meta" and
// their right-hand twins) so that a replay can hold them around the keys and clicks made
// while they were down.
std::optional<KeyInfo> key_info(std::uint16_t keycode);

// The DOM `key` and `code` of an X keysym where the key table has no row for the key (the
// desktop's own key names: Home, End, PageUp, Insert, CapsLock, the keypad, AltGraph, ...);
// none for symbols that are characters or unknown.
struct KeysymNames {
  std::string_view key;
  std::string_view code;
};
std::optional<KeysymNames> keysym_names(std::uint32_t keysym);

// The character an X keysym types (Latin-1 and Unicode keysyms); none for other symbols
// and control characters.
std::optional<std::string> keysym_character(std::uint32_t keysym);

// The recorded event of one input message (MouseDown, MouseUp, MouseMove, MouseWheel or
// Key); `ts` is taken now. A key keeps in `data` what the desktop told of it: `keysym` (what
// it typed, or its name, resolved with the event's modifiers, Caps Lock, AltGr and layout
// group), `x_keycode` and `x_state`; the replay presses the key by `keysym`. A wheel turn
// is "mouse.wheel" with `data.wheel_dx` and `data.wheel_dy` in clicks (positive: left, up). The
// window lookups go to `plat`.
RecordedEvent build_recorded_event_from_macos_hook(platform::Platform& plat,
                                                   const HookMessage& message);

// The window under the rounded point (else the front window of `pid`), the coordinates
// relative to its frame, and its identity.
MouseCoordsAndMeta macos_mouse_coords_and_meta(platform::Platform& plat, std::uint32_t pid,
                                               double x, double y);

WindowMeta macos_window_meta_from_guard(const std::optional<WindowGuardSpec>& window,
                                        std::uint32_t pid);

// "left" -> "MOUSE_LEFT", "right", "middle", "x1", "x2" likewise; anything else none.
std::optional<std::string> event_mouse_button_token(std::string_view button);

// Whether a recorded event is a press or release of the hotkey (canonical text, e.g.
// "CTRL+ALT+K", "F8", "MOUSE_MIDDLE"). No hotkey matches nothing.
bool matches_start_stop_hotkey_recorded_event_macos(const RecordedEvent& event,
                                                    const std::optional<std::string>& hotkey);

// Reports one recording step: logs it as a trace event (with `log_payload` in place of
// `payload` when given) and sends it to the pages as "trace-event".
void emit_recording_trace(framework::AppHandle& app, std::string_view session_id,
                          std::uint64_t run_id, std::string_view event, const Json& payload,
                          const std::optional<Json>& log_payload = std::nullopt);

// The hook counters that go into the log line of a stored event.
struct HookCounters {
  std::uint64_t keyboard = 0;
  std::uint64_t mouse = 0;
};

// Stores an event at the end of the session: completes the deltas of a pointer movement
// that lacks them from the newest stored movement, and reports every event but pointer
// movements as "recording.event". The pages receive the whole event; the log line carries
// only its type and the counters, never the keys or text typed.
void append_event_locked(framework::AppHandle& app, RecordingSession& session, RecordedEvent event,
                         HookCounters counters = {});

// A rough count of the bytes an event keeps alive, for the recording's memory bound.
std::size_t approx_event_bytes(const RecordedEvent& event);

// Rounds half away from zero to a signed 32-bit integer, saturating; not a number gives 0.
std::int32_t round_i32(double v);

}  // namespace recording
