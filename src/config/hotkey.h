// The four global hotkeys and the canonical form of a hotkey text: modifiers first, in the
// order CTRL, ALT, SHIFT, SUPER, then one key, joined by "+" (F8, CTRL+F8, ALT+SHIFT+A).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace pavro::config {

std::string default_start_stop_hotkey();     // "F8"
std::string default_panic_stop_hotkey();     // "CTRL+F8"
std::string default_record_new_hotkey();     // "F9"
std::string default_toggle_window_hotkey();  // "F2"

struct HotkeyConfig {
  std::string start_stop = default_start_stop_hotkey();
  std::string panic_stop = default_panic_stop_hotkey();
  std::string record_new = default_record_new_hotkey();
  std::string toggle_window = default_toggle_window_hotkey();

  // "F8", "CTRL+F8", "F9", "F2".
  static HotkeyConfig defaults() { return HotkeyConfig{}; }
  // The four texts in canonical form, or the first error; also refuses two hotkeys that
  // come out the same ("hotkey conflicts detected"). `hotkeys` is not changed.
  static std::expected<HotkeyConfig, std::string> normalize(const HotkeyConfig& hotkeys);

  bool operator==(const HotkeyConfig&) const = default;
};

// Texts are read as they stand; they become canonical when the settings are loaded or changed.
constexpr auto json_description(json::Tag<HotkeyConfig>) {
  using H = HotkeyConfig;
  return json::record<H>("HotkeyConfig", json::field("startStop", &H::start_stop).defaulted(),
                         json::field("panicStop", &H::panic_stop).defaulted(),
                         json::field("recordNew", &H::record_new).defaulted(),
                         json::field("toggleWindow", &H::toggle_window).defaulted());
}

struct PartialHotkeyConfig {
  std::optional<std::string> start_stop;
  std::optional<std::string> panic_stop;
  std::optional<std::string> record_new;
  std::optional<std::string> toggle_window;

  bool operator==(const PartialHotkeyConfig&) const = default;
};

constexpr auto json_description(json::Tag<PartialHotkeyConfig>) {
  using H = PartialHotkeyConfig;
  return json::record<H>("PartialHotkeyConfig", json::field("startStop", &H::start_stop).optional(),
                         json::field("panicStop", &H::panic_stop).optional(),
                         json::field("recordNew", &H::record_new).optional(),
                         json::field("toggleWindow", &H::toggle_window).optional());
}

// Loose text ("ctrl + shift + a", "Cmd+Alt+x1", "F01") to its canonical form, or one of
// "hotkey cannot be empty", "unsupported hotkey key: {}", "invalid hotkey format: {}",
// "hotkey key is missing".
std::expected<std::string, std::string> normalize_shortcut(std::string_view text);

}  // namespace pavro::config
