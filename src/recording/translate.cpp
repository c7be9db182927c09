#include "recording/translate.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "picker/window_lookup.h"
#include "trace/trace.h"
#include "window_guard/window_guard.h"

namespace recording {

namespace {

struct Row {
  std::uint16_t keycode;
  KeyInfo info;
};

constexpr std::string_view kLf = "\n";
constexpr std::string_view kTab = "\t";
constexpr std::string_view kSpace = " ";

// Letters and punctuation type their key; named keys type only where `text` is given.
constexpr auto kRows = std::to_array<Row>({
    {0, {"KeyA", "a", "A", {}}},
    {1, {"KeyS", "s", "S", {}}},
    {2, {"KeyD", "d", "D", {}}},
    {3, {"KeyF", "f", "F", {}}},
    {4, {"KeyH", "h", "H", {}}},
    {5, {"KeyG", "g", "G", {}}},
    {6, {"KeyZ", "z", "Z", {}}},
    {7, {"KeyX", "x", "X", {}}},
    {8, {"KeyC", "c", "C", {}}},
    {9, {"KeyV", "v", "V", {}}},
    {11, {"KeyB", "b", "B", {}}},
    {12, {"KeyQ", "q", "Q", {}}},
    {13, {"KeyW", "w", "W", {}}},
    {14, {"KeyE", "e", "E", {}}},
    {15, {"KeyR", "r", "R", {}}},
    {16, {"KeyY", "y", "Y", {}}},
    {17, {"KeyT", "t", "T", {}}},
    {18, {"Digit1", "1", "!", {}}},
    {19, {"Digit2", "2", "@", {}}},
    {20, {"Digit3", "3", "#", {}}},
    {21, {"Digit4", "4", "$", {}}},
    {22, {"Digit6", "6", "^", {}}},
    {23, {"Digit5", "5", "%", {}}},
    {24, {"Equal", "=", "+", {}}},
    {25, {"Digit9", "9", "(", {}}},
    {26, {"Digit7", "7", "&", {}}},
    {27, {"Minus", "-", "_", {}}},
    {28, {"Digit8", "8", "*", {}}},
    {29, {"Digit0", "0", ")", {}}},
    {30, {"BracketRight", "]", "}", {}}},
    {31, {"KeyO", "o", "O", {}}},
    {32, {"KeyU", "u", "U", {}}},
    {33, {"BracketLeft", "[", "{", {}}},
    {34, {"KeyI", "i", "I", {}}},
    {35, {"KeyP", "p", "P", {}}},
    {36, {"Enter", "Enter", "Enter", kLf}},
    {37, {"KeyL", "l", "L", {}}},
    {38, {"KeyJ", "j", "J", {}}},
    {39, {"Quote", "'", "\"", {}}},
    {40, {"KeyK", "k", "K", {}}},
    {41, {"Semicolon", ";", ":", {}}},
    {42, {"Backslash", "\\", "|", {}}},
    {43, {"Comma", ",", "<", {}}},
    {44, {"Slash", "/", "?", {}}},
    {45, {"KeyN", "n", "N", {}}},
    {46, {"KeyM", "m", "M", {}}},
    {47, {"Period", ".", ">", {}}},
    {48, {"Tab", "Tab", "Tab", kTab}},
    {49, {"Space", " ", " ", kSpace}},
    {50, {"Backquote", "`", "~", {}}},
    {51, {"Backspace", "Backspace", "Backspace", {}}},
    {53, {"Escape", "Escape", "Escape", {}}},
    {54, {"MetaRight", "Meta", "Meta", {}}},
    {55, {"MetaLeft", "Meta", "Meta", {}}},
    {56, {"ShiftLeft", "Shift", "Shift", {}}},
    {58, {"AltLeft", "Alt", "Alt", {}}},
    {59, {"ControlLeft", "Control", "Control", {}}},
    {60, {"ShiftRight", "Shift", "Shift", {}}},
    {61, {"AltRight", "Alt", "Alt", {}}},
    {62, {"ControlRight", "Control", "Control", {}}},
    {96, {"F5", "F5", "F5", {}}},
    {97, {"F6", "F6", "F6", {}}},
    {98, {"F7", "F7", "F7", {}}},
    {99, {"F3", "F3", "F3", {}}},
    {100, {"F8", "F8", "F8", {}}},
    {101, {"F9", "F9", "F9", {}}},
    {103, {"F11", "F11", "F11", {}}},
    {109, {"F10", "F10", "F10", {}}},
    {111, {"F12", "F12", "F12", {}}},
    {117, {"Delete", "Delete", "Delete", {}}},
    {118, {"F4", "F4", "F4", {}}},
    {120, {"F2", "F2", "F2", {}}},
    {122, {"F1", "F1", "F1", {}}},
    {123, {"ArrowLeft", "ArrowLeft", "ArrowLeft", {}}},
    {124, {"ArrowRight", "ArrowRight", "ArrowRight", {}}},
    {125, {"ArrowDown", "ArrowDown", "ArrowDown", {}}},
    {126, {"ArrowUp", "ArrowUp", "ArrowUp", {}}},
});

// Keys whose row has no text of its own type their key (letters, digits, punctuation).
bool types_its_key(std::string_view code) {
  return code.starts_with("Key") || code.starts_with("Digit") || code == "Equal" ||
         code == "Minus" || code.starts_with("Bracket") || code == "Quote" || code == "Semicolon" ||
         code == "Backslash" || code == "Comma" || code == "Slash" || code == "Period" ||
         code == "Backquote";
}

Json meta_value(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json meta_value(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json meta_value(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

void put_meta(Json& data, const WindowMeta& m) {
  data["window_hwnd"] = meta_value(m.hwnd);
  data["window_pid"] = meta_value(m.pid);
  data["window_exe"] = meta_value(m.exe);
  data["window_class"] = meta_value(m.class_name);
  data["window_title"] = meta_value(m.title);
}

// A pointer event of the hook: where it happened, its time and modifiers, and the data every
// pointer event carries, with `extra` added to it.
template <class Message>
RecordedEvent pointer_event(platform::Platform& plat, std::string type, const Message& m,
                            std::initializer_list<std::pair<const char*, Json>> extra = {}) {
  RecordedEvent e;
  e.event_type = std::move(type);
  e.ts = now_rfc3339();
  e.time_ms = m.ms;
  auto cm = macos_mouse_coords_and_meta(plat, m.pid, m.x, m.y);
  e.coords = cm.coords;
  e.modifiers = m.modifiers;
  Json data = Json::object();
  data["source"] = "hook";
  data["coord_space"] = cm.coord_space;
  for (const auto& [key, value] : extra) data[key] = value;
  put_meta(data, cm.meta);
  e.data = std::move(data);
  return e;
}

RecordedEvent mouse_button_event(platform::Platform& plat, std::string type,
                                 const HookMouseButton& m) {
  RecordedEvent e = pointer_event(plat, std::move(type), m);
  e.button = m.button;
  return e;
}

}  // namespace

std::int32_t round_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::optional<KeysymNames> keysym_names(std::uint32_t sym) {
  static constexpr std::pair<std::uint32_t, KeysymNames> kNamed[] = {
      {0xff50, {"Home", "Home"}},
      {0xff57, {"End", "End"}},
      {0xff55, {"PageUp", "PageUp"}},
      {0xff56, {"PageDown", "PageDown"}},
      {0xff63, {"Insert", "Insert"}},
      {0xffff, {"Delete", "Delete"}},
      {0xff08, {"Backspace", "Backspace"}},
      {0xff09, {"Tab", "Tab"}},
      {0xfe20, {"Tab", "Tab"}},
      {0xff0d, {"Enter", "Enter"}},
      {0xff1b, {"Escape", "Escape"}},
      {0xff51, {"ArrowLeft", "ArrowLeft"}},
      {0xff52, {"ArrowUp", "ArrowUp"}},
      {0xff53, {"ArrowRight", "ArrowRight"}},
      {0xff54, {"ArrowDown", "ArrowDown"}},
      {0xffe5, {"CapsLock", "CapsLock"}},
      {0xff7f, {"NumLock", "NumLock"}},
      {0xff14, {"ScrollLock", "ScrollLock"}},
      {0xff13, {"Pause", "Pause"}},
      {0xff61, {"PrintScreen", "PrintScreen"}},
      {0xff67, {"ContextMenu", "ContextMenu"}},
      {0xffe1, {"Shift", "ShiftLeft"}},
      {0xffe2, {"Shift", "ShiftRight"}},
      {0xffe3, {"Control", "ControlLeft"}},
      {0xffe4, {"Control", "ControlRight"}},
      {0xffe9, {"Alt", "AltLeft"}},
      {0xffea, {"Alt", "AltRight"}},
      {0xffe7, {"Meta", "MetaLeft"}},
      {0xffe8, {"Meta", "MetaRight"}},
      {0xffeb, {"Meta", "MetaLeft"}},
      {0xffec, {"Meta", "MetaRight"}},
      {0xfe03, {"AltGraph", "AltRight"}},
      {0xff7e, {"ModeChange", "AltRight"}},
      {0xff8d, {"Enter", "NumpadEnter"}},
      {0xffaa, {"*", "NumpadMultiply"}},
      {0xffab, {"+", "NumpadAdd"}},
      {0xffad, {"-", "NumpadSubtract"}},
      {0xffae, {".", "NumpadDecimal"}},
      {0xffac, {",", "NumpadComma"}},
      {0xffaf, {"/", "NumpadDivide"}},
      {0xffbd, {"=", "NumpadEqual"}},
      {0xff95, {"Home", "Numpad7"}},
      {0xff96, {"ArrowLeft", "Numpad4"}},
      {0xff97, {"ArrowUp", "Numpad8"}},
      {0xff98, {"ArrowRight", "Numpad6"}},
      {0xff99, {"ArrowDown", "Numpad2"}},
      {0xff9a, {"PageUp", "Numpad9"}},
      {0xff9b, {"PageDown", "Numpad3"}},
      {0xff9c, {"End", "Numpad1"}},
      {0xff9d, {"Clear", "Numpad5"}},
      {0xff9e, {"Insert", "Numpad0"}},
      {0xff9f, {"Delete", "NumpadDecimal"}},
  };
  static constexpr std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  static constexpr std::string_view kPadCodes[] = {"Numpad0", "Numpad1", "Numpad2", "Numpad3",
                                                   "Numpad4", "Numpad5", "Numpad6", "Numpad7",
                                                   "Numpad8", "Numpad9"};
  static constexpr std::string_view kFunction[] = {
      "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
      "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
  if (sym >= 0xffb0 && sym <= 0xffb9)
    return KeysymNames{kDigits[sym - 0xffb0], kPadCodes[sym - 0xffb0]};
  if (sym >= 0xffbe && sym < 0xffbe + 24)
    return KeysymNames{kFunction[sym - 0xffbe], kFunction[sym - 0xffbe]};
  for (const auto& [s, names] : kNamed)
    if (s == sym) return names;
  return std::nullopt;
}

std::optional<std::string> keysym_character(std::uint32_t sym) {
  char32_t cp = 0;
  if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff))
    cp = sym;
  else if ((sym & 0xff000000u) == 0x01000000u)
    cp = sym & 0x00ffffffu;
  else if (sym == 0x20ac)
    cp = 0x20ac;  // the euro sign's own keysym
  else
    return std::nullopt;
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return std::nullopt;
  std::string out;
  base::append_utf8(out, cp);
  return out;
}

std::optional<KeyInfo> key_info(std::uint16_t keycode) {
  for (const auto& r : kRows)
    if (r.keycode == keycode) return r.info;
  return std::nullopt;
}

WindowMeta macos_window_meta_from_guard(const std::optional<WindowGuardSpec>& window,
                                        std::uint32_t pid) {
  WindowMeta m;
  if (!window) {
    if (pid != 0) m.pid = pid;
    return m;
  }
  m.hwnd = window->hwnd;
  m.pid = window->pid;
  const auto exe = base::trim_unicode_space(window->exe);
  if (!exe.empty()) m.exe = std::string(exe);
  m.class_name = window->class_name;
  m.title = window->title;
  return m;
}

MouseCoordsAndMeta macos_mouse_coords_and_meta(platform::Platform& plat, std::uint32_t pid,
                                               double x, double y) {
  MouseCoordsAndMeta out;
  auto window = picker::window_guard_from_point(plat, round_i32(x), round_i32(y));
  if (!window) window = picker::window_guard_from_pid(plat, pid);
  out.coord_space = "screen";
  if (window) {
    if (auto rect = window_guard::window_rect(plat, *window)) {
      out.coords.window_x = x - rect->left;
      out.coords.window_y = y - rect->top;
      out.coord_space = "window_rect";
    }
  }
  out.coords.screen_x = x;
  out.coords.screen_y = y;
  out.meta = macos_window_meta_from_guard(window, pid);
  return out;
}

RecordedEvent build_recorded_event_from_macos_hook(platform::Platform& plat,
                                                   const HookMessage& message) {
  if (const auto* m = std::get_if<MouseDown>(&message))
    return mouse_button_event(plat, "mouse.down", *m);
  if (const auto* m = std::get_if<MouseUp>(&message))
    return mouse_button_event(plat, "mouse.click", *m);
  if (const auto* m = std::get_if<MouseMove>(&message))
    return pointer_event(plat, "mouse.move", *m, {{"delta_x", m->dx}, {"delta_y", m->dy}});
  if (const auto* w = std::get_if<MouseWheel>(&message))
    return pointer_event(plat, "mouse.wheel", *w, {{"wheel_dx", w->dx}, {"wheel_dy", w->dy}});
  RecordedEvent e;
  e.ts = now_rfc3339();
  if (const auto* k = std::get_if<Key>(&message)) {
    e.event_type = k->is_down ? "key.down" : "key.up";
    e.time_ms = k->ms;
    e.modifiers = k->modifiers;
    const bool command = k->modifiers.alt || k->modifiers.ctrl || k->modifiers.meta;
    const auto info = k->keycode == kNoKeycode ? std::nullopt : key_info(k->keycode);
    if (info) {
      e.code = std::string(info->code);
      e.key = std::string(k->modifiers.shift ? info->shifted_key : info->key);
      if (!command) {
        if (info->text)
          e.text = std::string(*info->text);
        else if (types_its_key(info->code))
          e.text = e.key;
      }
    }
    // What the desktop says the key typed decides over the table, which knows one layout
    // only: "@" typed with AltGr+Q, "é" on a French keyboard, Home, the keypad.
    if (k->keysym != 0) {
      if (auto ch = keysym_character(k->keysym)) {
        e.key = *ch;
        e.text = command ? std::nullopt : std::optional<std::string>(*ch);
      } else if (auto names = keysym_names(k->keysym)) {
        e.key = std::string(names->key);
        if (!e.code) e.code = std::string(names->code);
      }
    }
    Json data = Json::object();
    data["source"] = "hook";
    data["keycode"] = k->keycode == kNoKeycode ? Json(nullptr) : Json(k->keycode);
    data["is_repeat"] = k->is_repeat;
    if (k->keysym != 0) {
      data["keysym"] = k->keysym;
      data["x_keycode"] = k->native_keycode;
      data["x_state"] = k->native_state;
    }
    put_meta(data,
             macos_window_meta_from_guard(picker::window_guard_from_pid(plat, k->pid), k->pid));
    e.data = std::move(data);
    return e;
  }
  return e;
}

std::optional<std::string> event_mouse_button_token(std::string_view button) {
  if (button == "left") return "MOUSE_LEFT";
  if (button == "right") return "MOUSE_RIGHT";
  if (button == "middle") return "MOUSE_MIDDLE";
  if (button == "x1") return "MOUSE_X1";
  if (button == "x2") return "MOUSE_X2";
  return std::nullopt;
}

namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> token_from_code(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return std::string(1, code[3]);
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return std::string(1, code[5]);
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (code[1] != '0' && n >= 1 && n <= 12) return std::string(code);
    return std::nullopt;
  }
  if (code == "Enter") return "ENTER";
  if (code == "Escape") return "ESC";
  if (code == "Space") return "SPACE";
  if (code == "Tab") return "TAB";
  if (code == "ArrowUp") return "UP";
  if (code == "ArrowDown") return "DOWN";
  if (code == "ArrowLeft") return "LEFT";
  if (code == "ArrowRight") return "RIGHT";
  return std::nullopt;
}

std::optional<std::string> token_from_key(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
    if (c >= 'A' && c <= 'Z') return std::string(1, c);
    if (c >= '0' && c <= '9') return std::string(1, c);
    return std::nullopt;
  }
  if (key == "Tab") return "TAB";
  if (key == "Enter") return "ENTER";
  if (key == "Space") return "SPACE";
  if (key == "Escape") return "ESC";
  if (key == "ArrowUp") return "UP";
  if (key == "ArrowDown") return "DOWN";
  if (key == "ArrowLeft") return "LEFT";
  if (key == "ArrowRight") return "RIGHT";
  return std::nullopt;
}

}  // namespace

bool matches_start_stop_hotkey_recorded_event_macos(const RecordedEvent& event,
                                                    const std::optional<std::string>& hotkey) {
  if (!hotkey) return false;
  bool ctrl = false, alt = false, shift = false, super = false;
  std::optional<std::string> main;
  std::string_view rest = *hotkey;
  for (;;) {
    const auto plus = rest.find('+');
    const auto part = trim_ascii(rest.substr(0, plus));
    if (!part.empty()) {
      if (part == "CTRL")
        ctrl = true;
      else if (part == "ALT")
        alt = true;
      else if (part == "SHIFT")
        shift = true;
      else if (part == "SUPER")
        super = true;
      else
        main = std::string(part);
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (!main) return false;
  if (event.modifiers) {
    const auto& m = *event.modifiers;
    if (m.ctrl != ctrl || m.alt != alt || m.shift != shift || m.meta != super) return false;
  } else if (ctrl || alt || shift || super) {
    return false;
  }
  if (event.event_type == "key.down" || event.event_type == "key.up") {
    std::optional<std::string> token;
    if (event.code)
      token = token_from_code(*event.code);
    else if (event.key)
      token = token_from_key(*event.key);
    return token && *token == *main;
  }
  if (event.event_type == "mouse.down" || event.event_type == "mouse.click") {
    if (!event.button) return false;
    auto token = event_mouse_button_token(*event.button);
    return token && *token == *main;
  }
  return false;
}

void emit_recording_trace(framework::AppHandle& app, std::string_view session_id,
                          std::uint64_t run_id, std::string_view event, const Json& payload,
                          const std::optional<Json>& log_payload) {
  trace::emit_trace_event(session_id, run_id, event, 0, std::nullopt,
                          log_payload ? *log_payload : payload);
  auto te = trace::build_trace_event(now_rfc3339(), run_id, session_id, event, std::nullopt,
                                     payload, "info");
  trace::emit_trace_event_to_ui(app, te);
}

void append_event_locked(framework::AppHandle& app, RecordingSession& session, RecordedEvent event,
                         HookCounters counters) {
  if (event.event_type == "mouse.move" && event.coords) {
    const bool has_dx = event.data && event.data->is_object() && event.data->contains("delta_x");
    const bool has_dy = event.data && event.data->is_object() && event.data->contains("delta_y");
    if (!has_dx || !has_dy) {
      const RecordedEvent* prev = nullptr;
      for (auto it = session.events.rbegin(); it != session.events.rend(); ++it)
        if (it->event_type == "mouse.move") {
          prev = &*it;
          break;
        }
      if (prev && prev->coords) {
        const auto& a = *event.coords;
        const auto& b = *prev->coords;
        std::optional<std::pair<double, double>> d;
        if (a.window_x && a.window_y && b.window_x && b.window_y)
          d = {*a.window_x - *b.window_x, *a.window_y - *b.window_y};
        else if (a.screen_x && a.screen_y && b.screen_x && b.screen_y)
          d = {*a.screen_x - *b.screen_x, *a.screen_y - *b.screen_y};
        if (d) {
          if (!event.data || !event.data->is_object()) event.data = Json::object();
          (*event.data)["delta_x"] = round_i32(d->first);
          (*event.data)["delta_y"] = round_i32(d->second);
        }
      }
    }
  }
  session.events.push_back(std::move(event));
  const RecordedEvent& stored = session.events.back();
  if (stored.event_type == "mouse.move") return;
  Json payload = {
      {"session_id", session.session_id}, {"run_id", session.run_id}, {"event", to_value(stored)}};
  Json log_payload = {
      {"session_id", session.session_id},          {"run_id", session.run_id},
      {"event_type", stored.event_type},           {"events_count", session.events.size()},
      {"hook_keyboard_events", counters.keyboard}, {"hook_mouse_events", counters.mouse}};
  emit_recording_trace(app, session.session_id, session.run_id, "recording.event", payload,
                       log_payload);
}

std::size_t approx_event_bytes(const RecordedEvent& e) {
  auto text = [](const std::optional<std::string>& s) { return s ? s->capacity() : 0; };
  std::size_t n = sizeof(RecordedEvent) + e.event_type.capacity() + e.ts.capacity() +
                  text(e.button) + text(e.key) + text(e.code) + text(e.text);
  if (e.data) {
    // A JSON object member costs a tree node, its key and its value.
    if (e.data->is_object())
      for (const auto& [k, v] : e.data->items())
        n += 96 + k.size() + (v.is_string() ? v.get_ref<const std::string&>().capacity() : 0);
    else
      n += 64;
  }
  return n;
}

}  // namespace recording
