// Key codes: the macOS virtual key codes of an ANSI keyboard (the codes the rest of the
// application speaks), and their translation to and from X keysyms, given as plain
// integers so that this header needs no X11 header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

using VirtualKey = std::uint16_t;
using Keysym = std::uint32_t;

namespace keycode {
// Letters
inline constexpr VirtualKey a = 0, s = 1, d = 2, f = 3, h = 4, g = 5, z = 6, x = 7, c = 8, v = 9;
inline constexpr VirtualKey b = 11, q = 12, w = 13, e = 14, r = 15, y = 16, t = 17;
inline constexpr VirtualKey o = 31, u = 32, i = 34, p = 35, l = 37, j = 38, k = 40, n = 45, m = 46;
// Digits
inline constexpr VirtualKey digit_1 = 18, digit_2 = 19, digit_3 = 20, digit_4 = 21, digit_6 = 22;
inline constexpr VirtualKey digit_5 = 23, digit_9 = 25, digit_7 = 26, digit_8 = 28, digit_0 = 29;
// Punctuation
inline constexpr VirtualKey equal = 24, minus = 27, right_bracket = 30, left_bracket = 33;
inline constexpr VirtualKey quote = 39, semicolon = 41, backslash = 42, comma = 43, slash = 44;
inline constexpr VirtualKey period = 47, grave = 50;
// Editing and navigation
inline constexpr VirtualKey enter = 36, tab = 48, space = 49, backspace = 51, escape = 53;
inline constexpr VirtualKey help = 114, home = 115, page_up = 116, forward_delete = 117;
inline constexpr VirtualKey end = 119, page_down = 121;
inline constexpr VirtualKey left = 123, right = 124, down = 125, up = 126;
// Modifiers
inline constexpr VirtualKey right_command = 54, command = 55, shift = 56, caps_lock = 57;
inline constexpr VirtualKey option = 58, control = 59, right_shift = 60, right_option = 61;
inline constexpr VirtualKey right_control = 62, function = 63;
// Function keys
inline constexpr VirtualKey f1 = 122, f2 = 120, f3 = 99, f4 = 118, f5 = 96, f6 = 97, f7 = 98;
inline constexpr VirtualKey f8 = 100, f9 = 101, f10 = 109, f11 = 103, f12 = 111, f13 = 105;
inline constexpr VirtualKey f14 = 107, f15 = 113, f16 = 106, f17 = 64, f18 = 79, f19 = 80;
inline constexpr VirtualKey f20 = 90;
// Keypad
inline constexpr VirtualKey keypad_decimal = 65, keypad_multiply = 67, keypad_plus = 69;
inline constexpr VirtualKey keypad_clear = 71, keypad_divide = 75, keypad_enter = 76;
inline constexpr VirtualKey keypad_minus = 78, keypad_equals = 81, keypad_0 = 82, keypad_1 = 83;
inline constexpr VirtualKey keypad_2 = 84, keypad_3 = 85, keypad_4 = 86, keypad_5 = 87;
inline constexpr VirtualKey keypad_6 = 88, keypad_7 = 89, keypad_8 = 91, keypad_9 = 92;
// Media
inline constexpr VirtualKey volume_up = 72, volume_down = 73, mute = 74;
}  // namespace keycode

// One key: its code, the keysym it produces without modifiers, and a short English name.
struct KeyMapping {
  VirtualKey code;
  Keysym keysym;
  std::string_view name;
};

// Every key with a code, in code order.
std::span<const KeyMapping> key_mappings();

// The keysym that a key produces without modifiers (lower-case for letters).
std::optional<Keysym> keysym_for_keycode(VirtualKey code);

// The key that produces a keysym: accepts the unshifted keysym and also the shifted one
// (upper-case letters, "!" for the 1 key, ...), the keypad's keysyms with Num Lock off,
// and the usual X alternatives for modifier keys (Meta, ISO Level 3 shift).
std::optional<VirtualKey> keycode_for_keysym(Keysym keysym);

// The key's short name ("A", "Enter", "F12", "Left Option", ...); empty for unknown codes.
std::string_view keycode_name(VirtualKey code);

// The keysym of a key name in canonical hotkey form: "A".."Z", "0".."9", "F1".."F24",
// "UP", "DOWN", "LEFT", "RIGHT", "ESC", "TAB", "ENTER", "SPACE". Case-sensitive.
std::optional<Keysym> keysym_for_hotkey_key(std::string_view key);

}  // namespace platform
