#include "platform/keycodes.h"

#include <algorithm>
#include <array>

namespace platform {

namespace {

// X keysym values used below (from the X protocol's keysym list).
namespace xk {
constexpr Keysym backspace = 0xff08, tab = 0xff09, clear = 0xff0b, ret = 0xff0d, escape = 0xff1b;
constexpr Keysym home = 0xff50, left = 0xff51, up = 0xff52, right = 0xff53, down = 0xff54;
constexpr Keysym page_up = 0xff55, page_down = 0xff56, end = 0xff57, insert = 0xff63;
constexpr Keysym help = 0xff6a, num_lock = 0xff7f, kp_enter = 0xff8d;
constexpr Keysym kp_home = 0xff95, kp_left = 0xff96, kp_up = 0xff97, kp_right = 0xff98;
constexpr Keysym kp_down = 0xff99, kp_page_up = 0xff9a, kp_page_down = 0xff9b, kp_end = 0xff9c;
constexpr Keysym kp_begin = 0xff9d, kp_insert = 0xff9e, kp_delete = 0xff9f;
constexpr Keysym kp_multiply = 0xffaa, kp_add = 0xffab, kp_subtract = 0xffad;
constexpr Keysym kp_decimal = 0xffae, kp_divide = 0xffaf, kp_0 = 0xffb0, kp_equal = 0xffbd;
constexpr Keysym f1 = 0xffbe;  // F1 .. F35 are consecutive
constexpr Keysym shift_l = 0xffe1, shift_r = 0xffe2, control_l = 0xffe3, control_r = 0xffe4;
constexpr Keysym caps_lock = 0xffe5, meta_l = 0xffe7, meta_r = 0xffe8, alt_l = 0xffe9;
constexpr Keysym alt_r = 0xffea, super_l = 0xffeb, super_r = 0xffec, del = 0xffff;
constexpr Keysym iso_level3_shift = 0xfe03, iso_left_tab = 0xfe20, mode_switch = 0xff7e;
constexpr Keysym audio_lower_volume = 0x1008ff11, audio_mute = 0x1008ff12;
constexpr Keysym audio_raise_volume = 0x1008ff13, xf86_fn = 0x1008ff2b;
constexpr Keysym fn(int n) { return f1 + static_cast<Keysym>(n - 1); }
}  // namespace xk

namespace kc = keycode;

// In code order.
constexpr std::array kMappings = std::to_array<KeyMapping>({
    {kc::a, 'a', "A"},
    {kc::s, 's', "S"},
    {kc::d, 'd', "D"},
    {kc::f, 'f', "F"},
    {kc::h, 'h', "H"},
    {kc::g, 'g', "G"},
    {kc::z, 'z', "Z"},
    {kc::x, 'x', "X"},
    {kc::c, 'c', "C"},
    {kc::v, 'v', "V"},
    {kc::b, 'b', "B"},
    {kc::q, 'q', "Q"},
    {kc::w, 'w', "W"},
    {kc::e, 'e', "E"},
    {kc::r, 'r', "R"},
    {kc::y, 'y', "Y"},
    {kc::t, 't', "T"},
    {kc::digit_1, '1', "1"},
    {kc::digit_2, '2', "2"},
    {kc::digit_3, '3', "3"},
    {kc::digit_4, '4', "4"},
    {kc::digit_6, '6', "6"},
    {kc::digit_5, '5', "5"},
    {kc::equal, '=', "="},
    {kc::digit_9, '9', "9"},
    {kc::digit_7, '7', "7"},
    {kc::minus, '-', "-"},
    {kc::digit_8, '8', "8"},
    {kc::digit_0, '0', "0"},
    {kc::right_bracket, ']', "]"},
    {kc::o, 'o', "O"},
    {kc::u, 'u', "U"},
    {kc::left_bracket, '[', "["},
    {kc::i, 'i', "I"},
    {kc::p, 'p', "P"},
    {kc::enter, xk::ret, "Enter"},
    {kc::l, 'l', "L"},
    {kc::j, 'j', "J"},
    {kc::quote, '\'', "'"},
    {kc::k, 'k', "K"},
    {kc::semicolon, ';', ";"},
    {kc::backslash, '\\', "\\"},
    {kc::comma, ',', ","},
    {kc::slash, '/', "/"},
    {kc::n, 'n', "N"},
    {kc::m, 'm', "M"},
    {kc::period, '.', "."},
    {kc::tab, xk::tab, "Tab"},
    {kc::space, ' ', "Space"},
    {kc::grave, '`', "`"},
    {kc::backspace, xk::backspace, "Backspace"},
    {kc::escape, xk::escape, "Escape"},
    {kc::right_command, xk::super_r, "Right Command"},
    {kc::command, xk::super_l, "Command"},
    {kc::shift, xk::shift_l, "Shift"},
    {kc::caps_lock, xk::caps_lock, "Caps Lock"},
    {kc::option, xk::alt_l, "Option"},
    {kc::control, xk::control_l, "Control"},
    {kc::right_shift, xk::shift_r, "Right Shift"},
    {kc::right_option, xk::alt_r, "Right Option"},
    {kc::right_control, xk::control_r, "Right Control"},
    {kc::function, xk::xf86_fn, "Fn"},
    {kc::f17, xk::fn(17), "F17"},
    {kc::keypad_decimal, xk::kp_decimal, "Keypad ."},
    {kc::keypad_multiply, xk::kp_multiply, "Keypad *"},
    {kc::keypad_plus, xk::kp_add, "Keypad +"},
    {kc::keypad_clear, xk::clear, "Keypad Clear"},
    {kc::volume_up, xk::audio_raise_volume, "Volume Up"},
    {kc::volume_down, xk::audio_lower_volume, "Volume Down"},
    {kc::mute, xk::audio_mute, "Mute"},
    {kc::keypad_divide, xk::kp_divide, "Keypad /"},
    {kc::keypad_enter, xk::kp_enter, "Keypad Enter"},
    {kc::keypad_minus, xk::kp_subtract, "Keypad -"},
    {kc::f18, xk::fn(18), "F18"},
    {kc::f19, xk::fn(19), "F19"},
    {kc::keypad_equals, xk::kp_equal, "Keypad ="},
    {kc::keypad_0, xk::kp_0 + 0, "Keypad 0"},
    {kc::keypad_1, xk::kp_0 + 1, "Keypad 1"},
    {kc::keypad_2, xk::kp_0 + 2, "Keypad 2"},
    {kc::keypad_3, xk::kp_0 + 3, "Keypad 3"},
    {kc::keypad_4, xk::kp_0 + 4, "Keypad 4"},
    {kc::keypad_5, xk::kp_0 + 5, "Keypad 5"},
    {kc::keypad_6, xk::kp_0 + 6, "Keypad 6"},
    {kc::keypad_7, xk::kp_0 + 7, "Keypad 7"},
    {kc::f20, xk::fn(20), "F20"},
    {kc::keypad_8, xk::kp_0 + 8, "Keypad 8"},
    {kc::keypad_9, xk::kp_0 + 9, "Keypad 9"},
    {kc::f5, xk::fn(5), "F5"},
    {kc::f6, xk::fn(6), "F6"},
    {kc::f7, xk::fn(7), "F7"},
    {kc::f3, xk::fn(3), "F3"},
    {kc::f8, xk::fn(8), "F8"},
    {kc::f9, xk::fn(9), "F9"},
    {kc::f11, xk::fn(11), "F11"},
    {kc::f13, xk::fn(13), "F13"},
    {kc::f16, xk::fn(16), "F16"},
    {kc::f14, xk::fn(14), "F14"},
    {kc::f10, xk::fn(10), "F10"},
    {kc::f12, xk::fn(12), "F12"},
    {kc::f15, xk::fn(15), "F15"},
    {kc::help, xk::help, "Help"},
    {kc::home, xk::home, "Home"},
    {kc::page_up, xk::page_up, "Page Up"},
    {kc::forward_delete, xk::del, "Delete"},
    {kc::f4, xk::fn(4), "F4"},
    {kc::end, xk::end, "End"},
    {kc::f2, xk::fn(2), "F2"},
    {kc::page_down, xk::page_down, "Page Down"},
    {kc::f1, xk::fn(1), "F1"},
    {kc::left, xk::left, "Left"},
    {kc::right, xk::right, "Right"},
    {kc::down, xk::down, "Down"},
    {kc::up, xk::up, "Up"},
});

// Further keysyms that come from keys of the table: shifted symbols, the keypad with Num
// Lock off, and the X names that some layouts give the modifier keys.
struct Alias {
  Keysym keysym;
  VirtualKey code;
};
constexpr std::array kAliases = std::to_array<Alias>({
    {'!', kc::digit_1},
    {'@', kc::digit_2},
    {'#', kc::digit_3},
    {'$', kc::digit_4},
    {'%', kc::digit_5},
    {'^', kc::digit_6},
    {'&', kc::digit_7},
    {'*', kc::digit_8},
    {'(', kc::digit_9},
    {')', kc::digit_0},
    {'+', kc::equal},
    {'_', kc::minus},
    {'}', kc::right_bracket},
    {'{', kc::left_bracket},
    {'"', kc::quote},
    {':', kc::semicolon},
    {'|', kc::backslash},
    {'<', kc::comma},
    {'?', kc::slash},
    {'>', kc::period},
    {'~', kc::grave},
    {xk::iso_left_tab, kc::tab},
    {xk::insert, kc::help},
    {xk::num_lock, kc::keypad_clear},
    {xk::kp_insert, kc::keypad_0},
    {xk::kp_end, kc::keypad_1},
    {xk::kp_down, kc::keypad_2},
    {xk::kp_page_down, kc::keypad_3},
    {xk::kp_left, kc::keypad_4},
    {xk::kp_begin, kc::keypad_5},
    {xk::kp_right, kc::keypad_6},
    {xk::kp_home, kc::keypad_7},
    {xk::kp_up, kc::keypad_8},
    {xk::kp_page_up, kc::keypad_9},
    {xk::kp_delete, kc::keypad_decimal},
    {xk::meta_l, kc::command},
    {xk::meta_r, kc::right_command},
    {xk::iso_level3_shift, kc::right_option},
    {xk::mode_switch, kc::right_option},
});

const KeyMapping* find_code(VirtualKey code) {
  auto it = std::lower_bound(kMappings.begin(), kMappings.end(), code,
                             [](const KeyMapping& m, VirtualKey c) { return m.code < c; });
  return it != kMappings.end() && it->code == code ? &*it : nullptr;
}

}  // namespace

std::span<const KeyMapping> key_mappings() { return kMappings; }

std::optional<Keysym> keysym_for_keycode(VirtualKey code) {
  if (const auto* m = find_code(code)) return m->keysym;
  return std::nullopt;
}

std::optional<VirtualKey> keycode_for_keysym(Keysym keysym) {
  if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';
  for (const auto& m : kMappings)
    if (m.keysym == keysym) return m.code;
  for (const auto& a : kAliases)
    if (a.keysym == keysym) return a.code;
  return std::nullopt;
}

std::string_view keycode_name(VirtualKey code) {
  if (const auto* m = find_code(code)) return m->name;
  return {};
}

std::optional<Keysym> keysym_for_hotkey_key(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'A' && c <= 'Z') return static_cast<Keysym>(c - 'A' + 'a');
    if (c >= '0' && c <= '9') return static_cast<Keysym>(c);
    return std::nullopt;
  }
  if (key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (key[1] == '0' || n < 1 || n > 24) return std::nullopt;
    return xk::fn(n);
  }
  static constexpr std::pair<std::string_view, Keysym> named[] = {
      {"UP", xk::up},      {"DOWN", xk::down}, {"LEFT", xk::left}, {"RIGHT", xk::right},
      {"ESC", xk::escape}, {"TAB", xk::tab},   {"ENTER", xk::ret}, {"SPACE", ' '},
  };
  for (const auto& [name, sym] : named)
    if (name == key) return sym;
  return std::nullopt;
}

}  // namespace platform

namespace platform {
static_assert(std::is_sorted(kMappings.begin(), kMappings.end(),
                             [](const KeyMapping& a, const KeyMapping& b) {
                               return a.code < b.code;
                             }),
              "the key table must stay in code order");
}  // namespace platform
