#include "recording/replay_actions.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "platform/keycodes.h"
#include "screen/activation.h"
#include "screen/displays.h"
#include "tools/builtins/key_tap.h"
#include "tools/errors.h"

namespace recording {

namespace {

std::optional<std::int64_t> int_member(const RecordedEvent& e, std::string_view key) {
  if (!e.data || !e.data->is_object()) return std::nullopt;
  const auto it = e.data->find(key);
  if (it == e.data->end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint32_t> uint_member(const RecordedEvent& e, std::string_view key) {
  const auto v = int_member(e, key);
  if (!v || *v < 0 || *v > 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

StepOutcome posted(bool ok) {
  if (ok) return {"executed", std::nullopt};
  return {"failed", std::string(tools::kCgEventFailed)};
}

StepOutcome from_result(const tools::ToolResult& r) {
  if (r.success) return {"executed", std::nullopt};
  return {"failed", r.error_code};
}

// The symbol a key event is pressed by: the one the desktop recorded, else (recordings
// of earlier versions, events built by the pages) the key its code or key name stands for.
std::optional<std::uint32_t> event_keysym(const RecordedEvent& e) {
  if (auto sym = uint_member(e, "keysym"); sym && *sym != 0) return sym;
  Json args = {{"key", e.key ? Json(*e.key) : Json()}, {"code", e.code ? Json(*e.code) : Json()}};
  if (auto vk = tools::builtins::key_tap::resolve_key_code(args))
    if (auto sym = platform::keysym_for_keycode(*vk)) return *sym;
  // A single character names the symbol that types it.
  if (e.key) {
    std::u32string cps = base::utf16_to_utf32(base::utf8_to_utf16(*e.key));
    if (cps.size() == 1 && cps[0] >= 0x20 && cps[0] != 0x7f)
      return cps[0] < 0x100 ? static_cast<std::uint32_t>(cps[0])
                            : 0x01000000u | static_cast<std::uint32_t>(cps[0]);
  }
  return std::nullopt;
}

std::string key_label(const RecordedEvent& e) {
  std::string label;
  if (e.code) label += "code \"" + *e.code + "\"";
  if (e.key) label += std::string(label.empty() ? "" : ", ") + "key \"" + *e.key + "\"";
  if (auto vk = event_vk_code(e)) label += (label.empty() ? "vk " : ", vk ") + std::to_string(*vk);
  return label.empty() ? "an unnamed key" : label;
}

// Whether a key symbol is a modifier (Shift, Control, Caps Lock, Meta, Alt, Super, Hyper, the
// third-level shift, the mode switch).
bool modifier_symbol(std::uint32_t sym) {
  return (sym >= 0xffe1 && sym <= 0xffee) || sym == 0xfe03 || sym == 0xff7e;
}

// Whether a modifier's press was held back and not yet released: input that goes out now
// would not mean what was recorded (a plain "c" for Ctrl+C), so it is held back as well.
bool modifier_held_back(const PassState& pass) {
  return std::ranges::any_of(pass.held_back_keys,
                             [](const HeldKey& h) { return modifier_symbol(h.keysym); });
}

StepOutcome modifier_held_back_outcome() {
  return {"skipped", std::string(kOwnWindowInput),
          "held back: a modifier pressed with it was held back"};
}

StepOutcome own_window_keys(const RecordedEvent& e) {
  return {"skipped", std::string(kOwnWindowInput),
          "held back: " + key_label(e) + " would go to this application's own window"};
}

std::optional<std::uint32_t> button_number(std::string_view name) {
  if (name == "left") return platform::mouse_button::left;
  if (name == "right") return platform::mouse_button::right;
  if (name == "middle") return platform::mouse_button::center;
  if (name == "x1") return platform::mouse_button::x1;
  if (name == "x2") return platform::mouse_button::x2;
  return std::nullopt;
}

platform::EventType button_type(std::uint32_t b, bool down) {
  using T = platform::EventType;
  if (b == platform::mouse_button::left) return down ? T::left_mouse_down : T::left_mouse_up;
  if (b == platform::mouse_button::right) return down ? T::right_mouse_down : T::right_mouse_up;
  return down ? T::other_mouse_down : T::other_mouse_up;
}

platform::MouseEvent mouse_event(platform::EventType type, const ScreenPoint32& p,
                                 std::uint32_t button = platform::mouse_button::left) {
  platform::MouseEvent m;
  m.type = type;
  m.location = {static_cast<double>(p.x), static_cast<double>(p.y)};
  m.button = button;
  return m;
}

}  // namespace

bool wait_for_instant(platform::Clock& clock, platform::Instant deadline,
                      const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  if (!clock.wait_until(deadline, stop)) return false;
  return !stop.stop_requested();
}

ActionResult ReplayActions::act(std::size_t index, const RecordedEvent& e, const EventWindow& w,
                                PassState& pass, platform::Instant due) {
  const auto& t = e.event_type;
  if (t == "key.down" || t == "key.up" || t == "text.input") return key_action(index, e, pass, due);
  if (t == "mouse.down" || t == "mouse.click" || t == "mouse.move" || t == "mouse.wheel")
    return mouse_action(e, w, pass);
  return {StepOutcome{"skipped", std::nullopt, "event type \"" + t + "\" is not replayed"}};
}

bool ReplayActions::held_matches(const HeldKey& h, const RecordedEvent& e,
                                 std::uint32_t sym) const {
  const auto code = uint_member(e, "x_keycode");
  if (h.x_keycode && code) return *h.x_keycode == *code;
  if (h.identity && PressedKey::from_event(e)) return h.identity->matches_event(e);
  return h.keysym == sym;
}

bool ReplayActions::post_key(std::uint32_t sym, bool down) {
  platform::KeyEvent k;
  k.keysym = sym;
  k.down = down;
  return plat_.events().post_key_event(k).has_value();
}

ActionResult ReplayActions::key_action(std::size_t index, const RecordedEvent& e, PassState& pass,
                                       platform::Instant due) {
  const std::string text = e.text.value_or("");
  const bool command = e.modifiers && (e.modifiers->alt || e.modifiers->ctrl || e.modifiers->meta);
  const auto vk = event_vk_code(e);
  const bool has_key =
      (e.key && !e.key->empty()) || vk || (e.code && !e.code->empty()) || uint_member(e, "keysym");
  const auto step = "replay-" + std::to_string(index);
  if (stopped()) return {std::nullopt, true};

  if (e.event_type == "text.input" ||
      (e.event_type == "key.down" && !text.empty() && !has_key && !command))
    return type_text(step, text, pass, due);
  if (!has_key) return {StepOutcome{"skipped", "modifier_only_ignored"}};
  if (!tools::may_post_input(plat_))
    return {StepOutcome{"failed", std::string(screen::kAccessibilityPermissionDenied)}};
  const auto sym = event_keysym(e);
  const auto matches = [&](const HeldKey& h) { return held_matches(h, e, sym.value_or(0)); };
  StepOutcome out;
  if (e.event_type == "key.up") {
    // A press that was held back has its release held back with it; a press that went out
    // has its release go out wherever the focus is now, so no key stays down.
    const auto back =
        std::find_if(pass.held_back_keys.rbegin(), pass.held_back_keys.rend(), matches);
    const bool was_held_back = back != pass.held_back_keys.rend();
    if (was_held_back) pass.held_back_keys.erase(std::next(back).base());
    auto it = std::find_if(pass.keys.rbegin(), pass.keys.rend(), matches);
    if (it != pass.keys.rend()) {
      const std::uint32_t held_sym = it->keysym;
      pass.keys.erase(std::next(it).base());
      out = posted(post_key(held_sym, false));
    } else if (was_held_back) {
      out = {"skipped", std::string(kOwnWindowInput),
             "held back: the press of " + key_label(e) + " was held back"};
    } else if (!sym) {
      out = {"skipped", "key_not_replayable", "no key for " + key_label(e)};
    } else if (keys_go_to_own_window()) {
      out = own_window_keys(e);
    } else {
      out = posted(post_key(*sym, false));
    }
  } else if (!sym) {
    out = {"skipped", "key_not_replayable", "no key for " + key_label(e)};
  } else if (const bool own = keys_go_to_own_window(); own || modifier_held_back(pass)) {
    // Held back, and its release with it; a repeat of a key that is already down (its
    // press went out) needs nothing more: its release goes out.
    if (std::ranges::none_of(pass.keys, matches) &&
        std::ranges::none_of(pass.held_back_keys, matches))
      pass.held_back_keys.push_back(
          HeldKey{uint_member(e, "x_keycode"), PressedKey::from_event(e), *sym});
    out = own ? own_window_keys(e) : modifier_held_back_outcome();
  } else {
    const bool ok = post_key(*sym, true);
    out = posted(ok);
    if (ok && std::ranges::none_of(pass.keys, matches))
      pass.keys.push_back(HeldKey{uint_member(e, "x_keycode"), PressedKey::from_event(e), *sym});
  }
  if (stopped()) return {std::nullopt, true};
  return {out};
}

ActionResult ReplayActions::type_text(const std::string& step, const std::string& text,
                                      const PassState& pass, platform::Instant due) {
  if (keys_go_to_own_window())
    return {StepOutcome{"skipped", std::string(kOwnWindowInput),
                        "held back: the text would go to this application's own window"}};
  if (modifier_held_back(pass)) return {modifier_held_back_outcome()};
  if (text.empty()) return {from_result(executor_.invoke("type_text", step, Json{{"text", text}}))};
  const std::u32string cps = base::utf16_to_utf32(base::utf8_to_utf16(text));
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const auto at = platform::later(due, platform::millis(i * kMinEventSpacingMs));
    if (i > 0 && !wait_for_instant(plat_.clock(), at, stop_)) return {std::nullopt, true};
    if (i > 0 && keys_go_to_own_window())
      return {StepOutcome{"skipped", std::string(kOwnWindowInput),
                          "held back after " + std::to_string(i) + " of " +
                              std::to_string(cps.size()) +
                              " characters: the rest would go to this application's own window"}};
    std::string one;
    base::append_utf8(one, cps[i]);
    const auto r = executor_.invoke("type_text", step, Json{{"text", one}});
    if (!r.success) return {from_result(r)};
  }
  if (stopped()) return {std::nullopt, true};
  return {StepOutcome{"executed", std::nullopt}};
}

ActionResult ReplayActions::mouse_action(const RecordedEvent& e, const EventWindow& w,
                                         PassState& pass) {
  const auto& t = e.event_type;
  std::optional<std::uint32_t> button;
  if (t == "mouse.down" || t == "mouse.click") {
    const std::string name = e.button.value_or("left");
    button = button_number(name);
    if (!button)
      return {StepOutcome{"skipped", "button_not_replayable", "no mouse button \"" + name + "\""}};
  }
  const auto point = resolve_drag_coords(plat_, e, settings_.window_rect_start, w.guard, w.info);
  if (!point) return {StepOutcome{"skipped", "missing_coords", "no position recorded"}};
  if (!screen::point_on_display(display_areas_, point->x, point->y))
    return {StepOutcome{"failed", std::string(tools::kPointOffDisplay),
                        screen::off_display_text(point->x, point->y)}};
  if (!tools::may_post_input(plat_))
    return {StepOutcome{"failed", std::string(screen::kAccessibilityPermissionDenied)}};
  if (stopped()) return {std::nullopt, true};
  auto& events = plat_.events();
  const auto held = button ? std::ranges::find(pass.buttons, *button) : pass.buttons.end();
  // While the replay holds a button down, pointer input goes to the window that took the
  // press, wherever the pointer is: it goes out, so that the press is released. Otherwise
  // a point in one of this application's own windows is held back, and so is the release
  // of a press that was.
  if (t == "mouse.click" && held == pass.buttons.end()) {
    if (const auto back = std::ranges::find(pass.held_back_buttons, *button);
        back != pass.held_back_buttons.end()) {
      pass.held_back_buttons.erase(back);
      return {StepOutcome{"skipped", std::string(kOwnWindowInput),
                          "held back: the press of this button was held back"}};
    }
  }
  if (pass.buttons.empty() && point_in_own_window(*point)) {
    if (t == "mouse.down" &&
        std::ranges::find(pass.held_back_buttons, *button) == pass.held_back_buttons.end())
      pass.held_back_buttons.push_back(*button);
    return {StepOutcome{"skipped", std::string(kOwnWindowInput),
                        "held back: the point " + std::to_string(point->x) + "," +
                            std::to_string(point->y) + " lies in this application's own window"}};
  }
  if (t != "mouse.move" && held == pass.buttons.end() && modifier_held_back(pass)) {
    if (t == "mouse.down" &&
        std::ranges::find(pass.held_back_buttons, *button) == pass.held_back_buttons.end())
      pass.held_back_buttons.push_back(*button);
    return {modifier_held_back_outcome()};
  }
  if (t == "mouse.move") {
    using T = platform::EventType;
    const T type = pass.buttons.empty()                                    ? T::mouse_moved
                   : pass.buttons.front() == platform::mouse_button::left  ? T::left_mouse_dragged
                   : pass.buttons.front() == platform::mouse_button::right ? T::right_mouse_dragged
                                                                           : T::other_mouse_dragged;
    return {posted(events.post_mouse_event(mouse_event(type, *point)).has_value())};
  }
  if (t == "mouse.wheel") {
    const auto dx = int_member(e, "wheel_dx").value_or(0);
    const auto dy = int_member(e, "wheel_dy").value_or(0);
    if (dx == 0 && dy == 0) return {};
    // The wheel turns under the pointer: it goes to the recorded place first.
    platform::MouseEvent wheel = mouse_event(platform::EventType::scroll_wheel, *point);
    wheel.delta_x = std::clamp<std::int64_t>(dx, -100, 100);
    wheel.delta_y = std::clamp<std::int64_t>(dy, -100, 100);
    const platform::MouseEvent both[] = {mouse_event(platform::EventType::mouse_moved, *point),
                                         wheel};
    return {posted(events.post_mouse_events(both).has_value())};
  }
  if (t == "mouse.down") {
    if (held != pass.buttons.end()) return {StepOutcome{"executed", std::nullopt}};
    const bool ok =
        events.post_mouse_event(mouse_event(button_type(*button, true), *point, *button))
            .has_value();
    if (ok) pass.buttons.push_back(*button);
    return {posted(ok)};
  }
  // "mouse.click", the release. A release without a press of the replay's own (a
  // recording of clicks only) is a whole click there.
  if (held != pass.buttons.end()) {
    pass.buttons.erase(held);
    return {
        posted(events.post_mouse_event(mouse_event(button_type(*button, false), *point, *button))
                   .has_value())};
  }
  const platform::MouseEvent click[] = {mouse_event(button_type(*button, true), *point, *button),
                                        mouse_event(button_type(*button, false), *point, *button)};
  return {posted(events.post_mouse_events(click).has_value())};
}

bool ReplayActions::keys_go_to_own_window() {
  const auto focused = plat_.windows().focused_window();
  return focused && focused->pid > 0 && focused->pid == platform::own_pid();
}

bool ReplayActions::point_in_own_window(const ScreenPoint32& p) {
  const auto under = plat_.windows().window_at(
      platform::Point{static_cast<double>(p.x), static_cast<double>(p.y)});
  return under && under->pid > 0 && under->pid == platform::own_pid();
}

void ReplayActions::release_held(PassState& pass) {
  pass.held_back_keys.clear();
  pass.held_back_buttons.clear();
  for (auto it = pass.keys.rbegin(); it != pass.keys.rend(); ++it)
    (void)post_key(it->keysym, false);
  pass.keys.clear();
  if (pass.buttons.empty()) return;
  const auto at = plat_.events().pointer_location().value_or(platform::Point{});
  for (auto it = pass.buttons.rbegin(); it != pass.buttons.rend(); ++it) {
    platform::MouseEvent up;
    up.type = button_type(*it, false);
    up.location = at;
    up.button = *it;
    (void)plat_.events().post_mouse_event(up);
  }
  pass.buttons.clear();
}

}  // namespace recording
