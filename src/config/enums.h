// The closed choices of the settings, written as fixed texts.
#pragma once

#include "json/codec.h"

namespace pavro::config {

// Same values, in the same order, as the click library's button.
enum class ClickButtonPref { Left, Right, Middle };
enum class ThemePref { Light, Dark, System };
enum class LanguagePref { ZhCn, EnUs };
enum class CloseButtonBehaviorPref { MinimizeToTray, ExitApplication };
enum class CoordSpace { Logical, Physical };

constexpr auto json_description(json::Tag<ClickButtonPref>) {
  return json::enumeration<ClickButtonPref>("ClickButtonPref", {"left", "right", "middle"});
}
constexpr auto json_description(json::Tag<ThemePref>) {
  return json::enumeration<ThemePref>("ThemePref", {"light", "dark", "system"});
}
constexpr auto json_description(json::Tag<LanguagePref>) {
  return json::enumeration<LanguagePref>("LanguagePref", {"zh-CN", "en-US"});
}
constexpr auto json_description(json::Tag<CloseButtonBehaviorPref>) {
  return json::enumeration<CloseButtonBehaviorPref>("CloseButtonBehaviorPref",
                                                    {"minimizeToTray", "exitApplication"});
}
constexpr auto json_description(json::Tag<CoordSpace>) {
  return json::enumeration<CoordSpace>("CoordSpace", {"logical", "physical"});
}

}  // namespace pavro::config
