#include "tools/builtins/key_tap.h"

#include <array>
#include <utility>

namespace tools::builtins {

namespace key_tap {

namespace {

using platform::VirtualKey;
namespace kc = platform::keycode;

struct Entry {
  std::string_view name;
  VirtualKey code;
};

constexpr std::array<Entry, 30> kNamed{{
    {"F1", kc::f1},
    {"F2", kc::f2},
    {"F3", kc::f3},
    {"F4", kc::f4},
    {"F5", kc::f5},
    {"F6", kc::f6},
    {"F7", kc::f7},
    {"F8", kc::f8},
    {"F9", kc::f9},
    {"F10", kc::f10},
    {"F11", kc::f11},
    {"F12", kc::f12},
    {"Alt", kc::option},
    {"Option", kc::option},
    {"Win", kc::command},
    {"Meta", kc::command},
    {"Super", kc::command},
    {"Command", kc::command},
    {"Shift", kc::shift},
    {"Control", kc::control},
    {"Tab", kc::tab},
    {"Enter", kc::enter},
    {"Space", kc::space},
    {"Escape", kc::escape},
    {"Delete", kc::forward_delete},
    {"Backspace", kc::backspace},
    {"ArrowUp", kc::up},
    {"ArrowLeft", kc::left},
    {"ArrowDown", kc::down},
    {"ArrowRight", kc::right},
}};

constexpr std::array<VirtualKey, 26> kLetters{
    kc::a, kc::b, kc::c, kc::d, kc::e, kc::f, kc::g, kc::h, kc::i, kc::j, kc::k, kc::l, kc::m,
    kc::n, kc::o, kc::p, kc::q, kc::r, kc::s, kc::t, kc::u, kc::v, kc::w, kc::x, kc::y, kc::z};

constexpr std::array<VirtualKey, 10> kDigits{kc::digit_0, kc::digit_1, kc::digit_2, kc::digit_3,
                                             kc::digit_4, kc::digit_5, kc::digit_6, kc::digit_7,
                                             kc::digit_8, kc::digit_9};

constexpr std::array<std::pair<char, VirtualKey>, 12> kPunctuation{{
    {' ', kc::space},
    {'\'', kc::quote},
    {',', kc::comma},
    {'-', kc::minus},
    {'.', kc::period},
    {'/', kc::slash},
    {';', kc::semicolon},
    {'=', kc::equal},
    {'[', kc::left_bracket},
    {'\\', kc::backslash},
    {']', kc::right_bracket},
    {'`', kc::grave},
}};

constexpr std::array<Entry, 40> kCodes{{
    {"Equal", kc::equal},
    {"Minus", kc::minus},
    {"BracketRight", kc::right_bracket},
    {"BracketLeft", kc::left_bracket},
    {"Quote", kc::quote},
    {"Semicolon", kc::semicolon},
    {"Backslash", kc::backslash},
    {"Comma", kc::comma},
    {"Slash", kc::slash},
    {"Period", kc::period},
    {"Backquote", kc::grave},
    {"Enter", kc::enter},
    {"Tab", kc::tab},
    {"Space", kc::space},
    {"Backspace", kc::backspace},
    {"Escape", kc::escape},
    {"MetaLeft", kc::command},
    {"MetaRight", kc::command},
    {"ShiftLeft", kc::shift},
    {"ShiftRight", kc::shift},
    {"AltLeft", kc::option},
    {"AltRight", kc::option},
    {"ControlLeft", kc::control},
    {"ControlRight", kc::control},
    {"F1", kc::f1},
    {"F2", kc::f2},
    {"F3", kc::f3},
    {"F4", kc::f4},
    {"F5", kc::f5},
    {"F6", kc::f6},
    {"F7", kc::f7},
    {"F8", kc::f8},
    {"F9", kc::f9},
    {"F10", kc::f10},
    {"F11", kc::f11},
    {"F12", kc::f12},
    {"ArrowLeft", kc::left},
    {"ArrowRight", kc::right},
    {"ArrowDown", kc::down},
    {"ArrowUp", kc::up},
}};

template <std::size_t N>
std::optional<VirtualKey> find(const std::array<Entry, N>& table, std::string_view name) {
  for (const Entry& e : table)
    if (e.name == name) return e.code;
  return std::nullopt;
}

std::optional<std::string_view> text_member(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

std::optional<VirtualKey> from_key(std::string_view key) {
  if (auto named = map_named_key_macos(key)) return named;
  return map_single_char_macos(key);
}

}  // namespace

std::optional<VirtualKey> map_named_key_macos(std::string_view label) {
  return find(kNamed, label);
}

std::optional<VirtualKey> map_single_char_macos(std::string_view text) {
  if (text.size() != 1) return std::nullopt;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return kLetters[static_cast<std::size_t>(c - 'A')];
  if (c >= '0' && c <= '9') return kDigits[static_cast<std::size_t>(c - '0')];
  for (const auto& [ch, code] : kPunctuation)
    if (ch == c) return code;
  return std::nullopt;
}

std::optional<VirtualKey> map_code_macos(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return kLetters[static_cast<std::size_t>(code[3] - 'A')];
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return kDigits[static_cast<std::size_t>(code[5] - '0')];
  return find(kCodes, code);
}

std::optional<VirtualKey> resolve_key_code(const Json& args) {
  const auto code = text_member(args, "code");
  const auto key = text_member(args, "key");
  if (code) {
    if (auto hit = map_code_macos(*code)) return hit;
    if (key)
      if (auto hit = from_key(*key)) return hit;
    return map_named_key_macos(*code);
  }
  if (!key) return std::nullopt;
  return from_key(*key);
}

std::uint64_t modifier_mask(const Json& args) {
  const Json* m = member(args, "modifiers");
  if (m == nullptr || !m->is_object()) return 0;
  auto on = [&](const char* name) {
    auto it = m->find(name);
    return it != m->end() && it->is_boolean() && it->get<bool>();
  };
  std::uint64_t mask = 0;
  if (on("ctrl")) mask |= platform::event_flags::control;
  if (on("shift")) mask |= platform::event_flags::shift;
  if (on("alt")) mask |= platform::event_flags::alternate;
  if (on("meta")) mask |= platform::event_flags::command;
  return mask;
}

std::optional<std::string> send_key_event_macos(platform::Platform& p, VirtualKey code, bool down) {
  platform::KeyEvent e;
  e.keycode = code;
  e.down = down;
  if (!p.events().post_key_event(e)) return std::string(kCgEventFailed);
  return std::nullopt;
}

ToolResult invoke_key_action(platform::Platform& p, const Json& args, KeyMode mode) {
  Stopwatch watch(p.clock());
  auto fail = [&](std::string_view code) {
    return ToolResult::fail(std::string(code), watch.elapsed_ms());
  };

  const auto code = resolve_key_code(args);
  if (!code) return fail(kInvalidArgument);
  const std::uint64_t mask = modifier_mask(args);
  if (!may_post_input(p)) return fail(screen::kAccessibilityPermissionDenied);

  switch (mode) {
    case KeyMode::Tap: {
      platform::KeyEvent e;
      e.keycode = *code;
      e.flags = mask;  // replaces the flags: a tap without modifiers carries none
      if (!post_key_press(p, e)) return fail(kCgEventFailed);
      return ToolResult::ok(Json{{"status", "tapped"}}, watch.elapsed_ms());
    }
    case KeyMode::Down:
      if (auto err = send_key_event_macos(p, *code, true)) return fail(std::move(*err));
      return ToolResult::ok(Json{{"status", "down"}}, watch.elapsed_ms());
    case KeyMode::Up:
      if (auto err = send_key_event_macos(p, *code, false)) return fail(std::move(*err));
      return ToolResult::ok(Json{{"status", "up"}}, watch.elapsed_ms());
  }
  return fail(kInvalidArgument);
}

}  // namespace key_tap

bool post_release_after_failure(platform::Platform& p, const platform::KeyEvent& release) {
  for (int i = 0; i < kReleaseRetries; ++i)
    if (p.events().post_key_event(release)) return true;
  return false;
}

bool post_key_press(platform::Platform& p, platform::KeyEvent press) {
  press.down = true;
  if (!p.events().post_key_event(press)) return false;
  press.down = false;
  if (p.events().post_key_event(press)) return true;
  post_release_after_failure(p, press);
  return false;
}

namespace {

Json key_schema_parameters(bool tap) {
  Json props = {
      {"key",
       {{"type", "string"},
        {"description",
         tap ? "Key label (e.g. Enter, Escape, A)" : "Key label (e.g. Shift, Enter, A)"}}},
      {"code",
       {{"type", "string"},
        {"description",
         tap ? "Key code (e.g. KeyA, Digit1, vk_1b)" : "Key code (e.g. ShiftLeft, KeyA, vk_a0)"}}},
      {"vk_code", {{"type", "number"}, {"description", "Virtual key code (Windows only)"}}},
  };
  if (tap) {
    props["modifiers"] = {{"type", "object"},
                          {"properties",
                           {{"alt", {{"type", "boolean"}}},
                            {"ctrl", {{"type", "boolean"}}},
                            {"shift", {{"type", "boolean"}}},
                            {"meta", {{"type", "boolean"}}}}}};
  }
  return Json{{"type", "object"}, {"properties", std::move(props)}};
}

}  // namespace

ToolSchema KeyTapTool::schema() const {
  return {"key_tap", "Tap a single key with optional modifiers.", key_schema_parameters(true)};
}
ToolSchema KeyDownTool::schema() const {
  return {"key_down", "Press and hold a single key.", key_schema_parameters(false)};
}
ToolSchema KeyUpTool::schema() const {
  return {"key_up", "Release a previously held key.", key_schema_parameters(false)};
}

ToolResult KeyTapTool::invoke(const ToolContext&, Json args) const {
  return key_tap::invoke_key_action(platform_.get(), args, key_tap::KeyMode::Tap);
}
ToolResult KeyDownTool::invoke(const ToolContext&, Json args) const {
  return key_tap::invoke_key_action(platform_.get(), args, key_tap::KeyMode::Down);
}
ToolResult KeyUpTool::invoke(const ToolContext&, Json args) const {
  return key_tap::invoke_key_action(platform_.get(), args, key_tap::KeyMode::Up);
}

}  // namespace tools::builtins
