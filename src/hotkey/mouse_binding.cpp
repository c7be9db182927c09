#include "hotkey/mouse_binding.h"

#include "base/text.h"

namespace hotkey {

bool MouseBindingSet::empty() const {
  for (const auto& s : slots)
    if (s) return false;
  return true;
}

const MouseBinding* MouseBindingSet::find_match(std::uint8_t button, const Modifiers& mods) const {
  for (const auto& s : slots)
    if (s && s->button == button && s->ctrl == mods.ctrl && s->alt == mods.alt &&
        s->shift == mods.shift && s->meta == mods.meta)
      return &*s;
  return nullptr;
}

std::optional<MouseBinding> parse_mouse_binding(HotkeyAction action, std::string_view text) {
  MouseBinding out;
  out.action = action;
  std::optional<std::uint8_t> button;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view piece = base::trim_unicode_space(
        text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (!piece.empty()) {
      const std::string token = base::ascii_upper(piece);
      if (token == "CTRL" || token == "CONTROL") {
        out.ctrl = true;
      } else if (token == "ALT") {
        out.alt = true;
      } else if (token == "SHIFT") {
        out.shift = true;
      } else if (token == "META" || token == "SUPER" || token == "WIN" || token == "CMD" ||
                 token == "COMMAND") {
        out.meta = true;
      } else {
        bool found = false;
        for (std::size_t b = 0; b < mouse_button_tokens.size(); ++b) {
          if (token == mouse_button_tokens[b]) {
            button = static_cast<std::uint8_t>(b);
            found = true;
          }
        }
        if (!found) return std::nullopt;
      }
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!button) return std::nullopt;
  out.button = *button;
  out.text = std::string(text);
  return out;
}

std::string mouse_combo_text(std::uint8_t button, const Modifiers& mods) {
  std::string out;
  if (mods.ctrl) out += "CTRL+";
  if (mods.alt) out += "ALT+";
  if (mods.shift) out += "SHIFT+";
  if (mods.meta) out += "SUPER+";
  out += button < mouse_button_tokens.size() ? mouse_button_tokens[button] : "MOUSE_UNKNOWN";
  return out;
}

void MouseBindings::replace(MouseBindingSet set) {
  std::lock_guard lock(mu_);
  set_ = std::move(set);
}

MouseBindingSet MouseBindings::current() const {
  std::lock_guard lock(mu_);
  return set_;
}

bool MouseBindings::matches(std::uint8_t button, const Modifiers& mods) const {
  std::lock_guard lock(mu_);
  return set_.find_match(button, mods) != nullptr;
}

std::optional<std::pair<std::string, HotkeyAction>> MouseBindings::matching(
    std::uint8_t button, const Modifiers& mods) const {
  std::lock_guard lock(mu_);
  const MouseBinding* m = set_.find_match(button, mods);
  if (!m) return std::nullopt;
  return std::make_pair(m->text, m->action);
}

}  // namespace hotkey
