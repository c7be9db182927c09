// The user's preferences: theme, interface language, close behaviour and hotkeys.
#pragma once

#include <optional>

#include "config/enums.h"
#include "config/hotkey.h"
#include "config/language.h"
#include "json/codec.h"

namespace pavro::config {

struct PreferenceConfig {
  ThemePref theme = ThemePref::Light;
  LanguagePref language = LanguagePref::EnUs;  // absent from the file: the system's language
  CloseButtonBehaviorPref close_button_behavior = CloseButtonBehaviorPref::MinimizeToTray;
  HotkeyConfig hotkeys;

  bool operator==(const PreferenceConfig&) const = default;
};

constexpr auto json_description(json::Tag<PreferenceConfig>) {
  using P = PreferenceConfig;
  return json::record<P>("PreferenceConfig", json::field("theme", &P::theme).defaulted(),
                         json::field("language", &P::language).defaulted(&default_language_pref),
                         json::field("closeButtonBehavior", &P::close_button_behavior).defaulted(),
                         json::field("hotkeys", &P::hotkeys).defaulted());
}

struct PartialPreferenceConfig {
  std::optional<ThemePref> theme;
  std::optional<LanguagePref> language;
  std::optional<CloseButtonBehaviorPref> close_button_behavior;
  std::optional<PartialHotkeyConfig> hotkeys;

  bool operator==(const PartialPreferenceConfig&) const = default;
};

constexpr auto json_description(json::Tag<PartialPreferenceConfig>) {
  using P = PartialPreferenceConfig;
  return json::record<P>("PartialPreferenceConfig", json::field("theme", &P::theme).optional(),
                         json::field("language", &P::language).optional(),
                         json::field("closeButtonBehavior", &P::close_button_behavior).optional(),
                         json::field("hotkeys", &P::hotkeys).optional());
}

}  // namespace pavro::config
