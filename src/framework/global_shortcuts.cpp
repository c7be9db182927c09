#include "framework/global_shortcuts.h"

#include <optional>

#include "base/text.h"

#include "platform/events.h"

namespace framework {

namespace {

std::optional<std::uint64_t> modifier_flag(std::string_view token) {
  if (token == "CTRL" || token == "CONTROL") return platform::event_flags::control;
  if (token == "ALT" || token == "OPTION") return platform::event_flags::alternate;
  if (token == "SHIFT") return platform::event_flags::shift;
  if (token == "SUPER" || token == "META" || token == "CMD" || token == "COMMAND" || token == "WIN")
    return platform::event_flags::command;
  return std::nullopt;
}

std::string_view key_alias(std::string_view token) {
  if (token == "ESCAPE") return "ESC";
  if (token == "RETURN") return "ENTER";
  return token;
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut out;
  bool have_key = false;
  bool any_piece = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view piece = base::trim_unicode_space(
        text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (!piece.empty()) {
      any_piece = true;
      const std::string token = base::ascii_upper(piece);
      if (auto flag = modifier_flag(token)) {
        out.flags |= *flag;
      } else {
        if (have_key) return std::unexpected("more than one key in shortcut: " + std::string(text));
        auto sym = platform::keysym_for_hotkey_key(key_alias(token));
        if (!sym) return std::unexpected("unknown shortcut key: " + std::string(piece));
        out.keysym = *sym;
        have_key = true;
      }
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!any_piece) return std::unexpected(std::string("empty shortcut"));
  if (!have_key) return std::unexpected("shortcut has no key: " + std::string(text));
  return out;
}

PlatformGlobalShortcuts::~PlatformGlobalShortcuts() { unregister_all(); }

Result<void> PlatformGlobalShortcuts::register_shortcut(std::string_view text,
                                                        ShortcutHandler handler) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return std::unexpected(shortcut.error());
  auto id = hotkeys_.register_hotkey(
      shortcut->keysym, shortcut->flags,
      [handler = std::move(handler)](const platform::HotkeyEvent& e) {
        handler(e.pressed ? ShortcutState::Pressed : ShortcutState::Released);
      });
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(mu_);
  ids_.push_back(*id);
  return {};
}

Result<void> PlatformGlobalShortcuts::unregister_all() {
  std::vector<platform::HotkeyId> ids;
  {
    std::lock_guard lock(mu_);
    ids.swap(ids_);
  }
  for (platform::HotkeyId id : ids) hotkeys_.unregister_hotkey(id);
  return {};
}

}  // namespace framework
