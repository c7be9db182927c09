#include "config/hotkey.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace pavro::config {
namespace {

constexpr std::array<std::string_view, 4> kModifiers = {"CTRL", "ALT", "SHIFT", "SUPER"};

std::optional<std::size_t> modifier_index(std::string_view token) {
  if (token == "CTRL" || token == "CONTROL") return 0;
  if (token == "ALT") return 1;
  if (token == "SHIFT") return 2;
  if (token == "SUPER" || token == "META" || token == "CMD" || token == "COMMAND" || token == "WIN")
    return 3;
  return std::nullopt;
}

std::optional<std::string> key_name(const std::string& token) {
  if (token == "MOUSE_LEFT" || token == "MOUSE_RIGHT" || token == "MOUSE_MIDDLE" ||
      token == "MOUSE_X1" || token == "MOUSE_X2")
    return token;
  if (token == "X1") return "MOUSE_X1";
  if (token == "X2") return "MOUSE_X2";
  if (token.size() == 1 &&
      ((token[0] >= 'A' && token[0] <= 'Z') || (token[0] >= '0' && token[0] <= '9')))
    return token;
  if (token.size() >= 2 && token[0] == 'F') {
    std::string_view digits = std::string_view(token).substr(1);
    bool all_digits = true;
    for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
      std::size_t nz = digits.find_first_not_of('0');
      if (nz == std::string_view::npos) return std::nullopt;  // F0, F00
      digits.remove_prefix(nz);
      if (digits.size() > 2) return std::nullopt;
      int value = 0;
      for (char c : digits) value = value * 10 + (c - '0');
      if (value >= 1 && value <= 24) return "F" + std::to_string(value);
      return std::nullopt;
    }
  }
  struct Named {
    std::string_view token;
    std::string_view name;
  };
  static constexpr Named kNamed[] = {
      {"UP", "UP"},        {"ARROWUP", "UP"},     {"DOWN", "DOWN"},      {"ARROWDOWN", "DOWN"},
      {"LEFT", "LEFT"},    {"ARROWLEFT", "LEFT"}, {"RIGHT", "RIGHT"},    {"ARROWRIGHT", "RIGHT"},
      {"ESC", "ESC"},      {"ESCAPE", "ESC"},     {"TAB", "TAB"},        {"ENTER", "ENTER"},
      {"RETURN", "ENTER"}, {"SPACE", "SPACE"},    {"SPACEBAR", "SPACE"},
  };
  for (const auto& n : kNamed)
    if (n.token == token) return std::string(n.name);
  return std::nullopt;
}

}  // namespace

std::string default_start_stop_hotkey() { return "F8"; }
std::string default_panic_stop_hotkey() { return "CTRL+F8"; }
std::string default_record_new_hotkey() { return "F9"; }
std::string default_toggle_window_hotkey() { return "F2"; }

std::expected<std::string, std::string> normalize_shortcut(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string_view piece = base::trim_unicode_space(
        text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (pieces.empty()) return std::unexpected("hotkey cannot be empty");

  std::array<bool, 4> mods{};
  std::optional<std::string> key;
  for (std::string_view piece : pieces) {
    std::string token = base::ascii_upper(piece);
    if (auto m = modifier_index(token)) {
      mods[*m] = true;
      continue;
    }
    if (key) return std::unexpected("invalid hotkey format: " + std::string(text));
    auto name = key_name(token);
    if (!name) return std::unexpected("unsupported hotkey key: " + token);
    key = std::move(name);
  }
  if (!key) return std::unexpected("hotkey key is missing");

  std::string out;
  for (std::size_t i = 0; i < kModifiers.size(); ++i) {
    if (!mods[i]) continue;
    out += kModifiers[i];
    out += '+';
  }
  return out + *key;
}

std::expected<HotkeyConfig, std::string> HotkeyConfig::normalize(const HotkeyConfig& hotkeys) {
  HotkeyConfig out;
  std::string* dst[] = {&out.start_stop, &out.panic_stop, &out.record_new, &out.toggle_window};
  const std::string* src[] = {&hotkeys.start_stop, &hotkeys.panic_stop, &hotkeys.record_new,
                              &hotkeys.toggle_window};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = normalize_shortcut(*src[i]);
    if (!n) return std::unexpected(std::move(n.error()));
    *dst[i] = std::move(*n);
  }
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = i + 1; j < 4; ++j)
      if (base::ascii_iequal(*dst[i], *dst[j])) return std::unexpected("hotkey conflicts detected");
  return out;
}

}  // namespace pavro::config
