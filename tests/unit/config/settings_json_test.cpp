// The settings record and its parts in JSON: reading rules, messages and written forms.
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "support.h"
#include "support/temp_dir.h"

namespace pavro::config {
namespace {

using testing::check_cases;
using testing::ReadCase;
using testing::ScopedLanguage;

const std::string kFixtures = PAVRO_FIXTURES_DIR;

std::string doc(std::string_view behavior) {
  return R"({"behavior": )" + std::string(behavior) + R"(, "preference": {"language": "en-US"}})";
}

std::string error_of(const json::Result<AppConfig>& r) {
  return r ? std::string("<ok>") : r.error().text();
}

TEST(SettingsFile, GoldenFilesRoundTripInBothLayouts) {
  ScopedLanguage lang;
  for (const char* name : {"settings_full.json", "settings_defaults.json"}) {
    const std::string pretty = testsupport::read_file(kFixtures + "/config/" + name);
    auto settings = json::from_text<AppConfig>(pretty);
    ASSERT_TRUE(settings) << name << ": " << settings.error().text();
    EXPECT_EQ(json::to_text(*settings, json::Style::Pretty), pretty) << name;

    // The compact form carries the same keys in the same order, without white space.
    const std::string compact = json::to_text(*settings);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::ordered_json::parse(compact), nlohmann::ordered_json::parse(pretty))
        << name;
    auto again = json::from_text<AppConfig>(compact);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *settings);
  }
  AppConfig defaults = AppConfig::defaults();
  EXPECT_EQ(json::to_text(defaults, json::Style::Pretty),
            testsupport::read_file(kFixtures + "/config/settings_defaults.json"));
}

TEST(SettingsFile, BehaviorWithOnlyTheIntervalTakesTheAbsentColumn) {
  auto settings = json::from_text<AppConfig>(doc(R"({"intervalMs": 100})"));
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->behavior, BehaviorConfig{});
  EXPECT_FALSE(settings->behavior.max_duration_ms);  // unlike the default record's 10000
  EXPECT_EQ(AppConfig::defaults().behavior.max_duration_ms, 10000u);

  auto written = nlohmann::ordered_json::parse(json::to_text(settings->behavior));
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {"intervalMs",
                                             "clickButton",
                                             "maxDurationMs",
                                             "runtimeLocateThreshold",
                                             "runtimeRetryMax",
                                             "runtimeRetryBackoffMs",
                                             "runtimeFallbackEnabled",
                                             "runtimeFallbackStages",
                                             "runtimeThresholdFloor",
                                             "runtimeVoteEnabled",
                                             "runtimeVoteRadiusPx",
                                             "runtimeVoteMinVotes",
                                             "runtimeTrackingEnabled",
                                             "runtimeTrackingTickMs",
                                             "runtimeTrackingLocalRadiusPx",
                                             "runtimeTrackingFallbackAfterMiss",
                                             "runtimeClickCooldownMs",
                                             "runtimeHitDedupGridPx",
                                             "strategy"};
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(written["maxDurationMs"].is_null());
}

TEST(SettingsFile, BehaviorReadingRules) {
  struct Case {
    const char* behavior;
    const char* error;  // nullptr: accepted
  };
  const std::string elements24 =
      R"([100, "left", null, 0.75, 3, 150, true, [], 0.65, true, 8, 2, true, 80, 180, 2, null, 0, 12, {"id": "x"}, [], null, null, null)";
  const std::string all24 = elements24 + "]";
  const std::string elements25 = elements24 + ", 1]";
  const Case cases[] = {
      {R"({"intervalMs": 1, "maxDurationMs": null, "runtimeTrackingMaxDurationMs": null})",
       nullptr},
      {"{}", "missing field `intervalMs`"},
      {R"({"intervalMs": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"intervalMs": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"intervalMs": "100"})", "invalid type: string \"100\", expected u64"},
      {R"({"intervalMs": 0, "runtimeLocateThreshold": 7})", nullptr},
      {R"({"intervalMs": 1, "runtimeTrackingLocalRadiusPx": -5})", nullptr},
      {R"({"intervalMs": 1, "runtimeVoteRadiusPx": -5})",
       "invalid value: integer `-5`, expected u32"},
      {R"({"intervalMs": 1, "runtimeHitDedupGridPx": 2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"intervalMs": 1, "templateSets": null})", "invalid type: null, expected a sequence"},
      {R"({"intervalMs": 1, "runtimeRetryMax": null})", "invalid type: null, expected u32"},
      {R"({"intervalMs": 1, "runtimeFallbackEnabled": null})",
       "invalid type: null, expected a boolean"},
      {R"({"intervalMs": 1, "runtimeThresholdFloor": "0.5"})",
       "invalid type: string \"0.5\", expected f64"},
      {R"({"intervalMs": 1, "runtimeFallbackStages": ["anything", ""]})", nullptr},
      {R"({"intervalMs": 1, "clickButton": "LEFT"})",
       "unknown variant `LEFT`, expected one of `left`, `right`, `middle`"},
      {R"({"intervalMs": 1, "clickButton": null})", "expected value"},
      {R"({"intervalMs": 1, "intervalMs": 2})", "duplicate field `intervalMs`"},
      {R"({"intervalMs": 1, "modeState": {}, "modeState": {}})", "duplicate field `modeState`"},
      {R"({"intervalMs": 1, "targetMeta": {"device": "a", "device": "b"}})",
       "duplicate field `device`"},
      {R"({"intervalMs": 1, "x": {"a": [1, {"b": null}]}, "x": 5})", nullptr},
      {R"({"intervalMs": 1, "strategy": {"params": {}}})", "missing field `id`"},
      {R"({"intervalMs": 1, "strategy": ["fixed_interval"]})", nullptr},
      {R"({"intervalMs": 1, "strategy": null})",
       "invalid type: null, expected struct StrategyConfig"},
      {R"([100, "left", null])", nullptr},
      {"[]", "invalid length 0, expected struct BehaviorConfig with 24 elements"},
      {"[100]", "invalid length 2, expected struct BehaviorConfig with 24 elements"},
      {R"([100, "left"])", "invalid length 2, expected struct BehaviorConfig with 24 elements"},
      {all24.c_str(), nullptr},
      {elements25.c_str(), "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct BehaviorConfig"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<AppConfig>(doc(c.behavior));
    EXPECT_EQ(r ? std::string("<ok>") : r.error().message, c.error ? c.error : "<ok>")
        << c.behavior;
  }

  auto array_form = json::from_text<AppConfig>(doc(R"([100, "right", null])"));
  ASSERT_TRUE(array_form);
  BehaviorConfig expect;
  expect.click_button = ClickButtonPref::Right;
  EXPECT_EQ(array_form->behavior, expect);

  // Null for the optional limits: none; the tracking limit is then left out, maxDurationMs written
  // null.
  auto nulls = json::from_text<AppConfig>(
      doc(R"({"intervalMs": 1, "maxDurationMs": null, "runtimeTrackingMaxDurationMs": null})"));
  ASSERT_TRUE(nulls);
  const std::string written = json::to_text(nulls->behavior);
  EXPECT_NE(written.find("\"maxDurationMs\":null"), std::string::npos);
  EXPECT_EQ(written.find("runtimeTrackingMaxDurationMs"), std::string::npos);
}

TEST(SettingsFile, RootReadingRulesAndPositions) {
  const std::string b = R"({"intervalMs": 1})";
  const std::string p = R"({"language": "en-US"})";
  EXPECT_EQ(error_of(json::from_text<AppConfig>("5")),
            "invalid type: integer `5`, expected struct AppConfig at line 1 column 1");
  EXPECT_EQ(error_of(json::from_text<AppConfig>("{\"behavior\": " + b + "}")),
            "missing field `preference` at line 1 column 31");
  EXPECT_EQ(error_of(json::from_text<AppConfig>("[" + b + ", " + p + "]")), "<ok>");
  EXPECT_EQ(error_of(json::from_text<AppConfig>("[" + b + "]")),
            "invalid length 1, expected struct AppConfig with 2 elements at line 1 column 19");
  EXPECT_EQ(error_of(json::from_text<AppConfig>("[" + b + ", " + p + ", 1]")),
            "trailing characters at line 1 column 44");
  EXPECT_EQ(error_of(json::from_text<AppConfig>("{\"behavior\": " + b + ", \"behavior\": " + b +
                                                ", \"preference\": {}}")),
            "duplicate field `behavior` at line 1 column 42");
  EXPECT_EQ(error_of(json::from_text<AppConfig>(
                "{\n  \"behavior\": {\n    \"intervalMs\": 1.5\n  },\n  \"preference\": {}\n}")),
            "invalid type: floating point `1.5`, expected u64 at line 3 column 21");
  EXPECT_EQ(
      error_of(json::from_text<AppConfig>(
          "{\n  \"behavior\": {\n    \"clickButton\": \"left\"\n  },\n  \"preference\": {}\n}")),
      "missing field `intervalMs` at line 4 column 3");
}

TEST(SettingsFile, PartialBehaviorFromArgument) {
  auto read = [](std::string_view text) {
    return json::from_value<PartialBehaviorConfig>(nlohmann::json::parse(text));
  };

  // Absent and null both mean "unchanged", also for the members that can be cleared.
  for (const char* unchanged :
       {"{}", R"({"maxDurationMs": null, "intentId": null, "targetMeta": null})",
        "[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
        "null,null,null,null,null,null,null]"}) {
    auto r = read(unchanged);
    ASSERT_TRUE(r) << unchanged << ": " << r.error().text();
    EXPECT_EQ(*r, PartialBehaviorConfig{}) << unchanged;
  }

  auto zero = read(
      R"({"maxDurationMs": 0, "runtimeTrackingMaxDurationMs": 0, "intentId": "fast", "targetMeta": {}})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->max_duration_ms, std::optional<std::optional<std::uint64_t>>(0u));
  EXPECT_EQ(zero->runtime_tracking_max_duration_ms,
            std::optional<std::optional<std::uint64_t>>(0u));
  EXPECT_EQ(zero->intent_id, std::optional<std::optional<std::string>>("fast"));
  EXPECT_EQ(zero->target_meta, std::optional<std::optional<TargetMeta>>(TargetMeta{}));

  // The array form orders modeState before templateSets.
  std::string arr = "[250";
  for (int i = 1; i < 20; ++i) arr += ", null";
  arr += R"(, {"free": {}}, [{"id": "s"}], null, "steady"])";
  auto positional = read(arr);
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(positional->interval_ms, 250u);
  ASSERT_TRUE(positional->mode_state);
  EXPECT_TRUE(positional->mode_state->free);
  ASSERT_TRUE(positional->template_sets);
  EXPECT_EQ(positional->template_sets->at(0).id, "s");
  EXPECT_EQ(positional->intent_id, std::optional<std::optional<std::string>>("steady"));

  auto strategy = read(R"({"strategy": {"params": null}})");
  ASSERT_TRUE(strategy);
  EXPECT_EQ(strategy->strategy, PartialStrategyConfig{});
  strategy = read(R"({"strategy": {"id": "jitter_interval", "x": 1}})");
  ASSERT_TRUE(strategy);
  EXPECT_EQ(strategy->strategy, (PartialStrategyConfig{"jitter_interval", std::nullopt}));

  std::string nulls23 = "[null";
  for (int i = 1; i < 23; ++i) nulls23 += ",null";
  const std::string nulls25 = nulls23 + ",null,null]";
  nulls23 += "]";
  const ReadCase errors[] = {
      {nulls23.c_str(),
       "invalid length 23, expected struct PartialBehaviorConfig with 24 elements"},
      {nulls25.c_str(), "invalid length 25, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct PartialBehaviorConfig"},
      {R"({"strategy": ["fixed_interval"]})",
       "invalid length 1, expected struct PartialStrategyConfig with 2 elements"},
      {R"({"strategy": ["a", 1, 2]})", "invalid length 3, expected fewer elements in array"},
      {R"({"strategy": 5})", "invalid type: integer `5`, expected struct PartialStrategyConfig"},
      {R"({"intervalMs": -3})", "invalid value: integer `-3`, expected u64"},
      {R"({"clickButton": {"left": null, "right": null}})",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& e : errors) {
    auto r = read(e.input);
    EXPECT_EQ(r ? std::string("<ok>") : r.error().text(), e.result) << e.input;
  }
}

TEST(PreferenceSettings, ReadFromTheFile) {
  ScopedLanguage lang("zh_CN.UTF-8");
  auto pref = [](std::string_view p) {
    return json::from_text<AppConfig>(R"({"behavior": {"intervalMs": 1}, "preference": )" +
                                      std::string(p) + "}");
  };
  auto empty = pref("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(
      json::to_text(empty->preference),
      R"({"theme":"light","language":"zh-CN","closeButtonBehavior":"minimizeToTray",)"
      R"("hotkeys":{"startStop":"F8","panicStop":"CTRL+F8","recordNew":"F9","toggleWindow":"F2"}})");

  // The system is asked only when the language is left out.
  lang.script.runs = 0;
  ASSERT_TRUE(pref(R"({"language": "en-US"})"));
  EXPECT_EQ(lang.script.runs, 0);

  const ReadCase cases[] = {
      {R"({"hotkeys": {"startStop": "F7"}})",
       R"({"theme":"light","language":"zh-CN","closeButtonBehavior":"minimizeToTray","hotkeys":{"startStop":"F7","panicStop":"CTRL+F8","recordNew":"F9","toggleWindow":"F2"}})"},
      {R"({"hotkeys": {"startStop": "hello", "other": 1}, "x": null})",
       R"({"theme":"light","language":"zh-CN","closeButtonBehavior":"minimizeToTray","hotkeys":{"startStop":"hello","panicStop":"CTRL+F8","recordNew":"F9","toggleWindow":"F2"}})"},
      {R"(["dark", "en-US", "exitApplication"])",
       R"({"theme":"dark","language":"en-US","closeButtonBehavior":"exitApplication","hotkeys":{"startStop":"F8","panicStop":"CTRL+F8","recordNew":"F9","toggleWindow":"F2"}})"},
      {R"({"hotkeys": ["A", "B"]})",
       R"({"theme":"light","language":"zh-CN","closeButtonBehavior":"minimizeToTray","hotkeys":{"startStop":"A","panicStop":"B","recordNew":"F9","toggleWindow":"F2"}})"},
      {R"({"theme": null})", "expected value"},
      {R"({"theme": 3})", "expected value"},
      {R"({"theme": "Dark"})", "unknown variant `Dark`, expected one of `light`, `dark`, `system`"},
      {R"({"language": "en-us"})", "unknown variant `en-us`, expected `zh-CN` or `en-US`"},
      {R"({"closeButtonBehavior": "minimize_to_tray"})",
       "unknown variant `minimize_to_tray`, expected `minimizeToTray` or `exitApplication`"},
      {R"({"hotkeys": {"startStop": null}})", "invalid type: null, expected a string"},
      {R"({"hotkeys": null})", "invalid type: null, expected struct HotkeyConfig"},
      {R"({"hotkeys": ["A", "B", "C", "D", "E"]})", "trailing characters"},
      {R"(["dark", "en-US", "exitApplication", {}, 5])", "trailing characters"},
      {R"({"theme": "dark", "theme": "light"})", "duplicate field `theme`"},
      {R"({"hotkeys": {"recordNew": "F1", "recordNew": "F1"}})", "duplicate field `recordNew`"},
      {"5", "invalid type: integer `5`, expected struct PreferenceConfig"},
  };
  for (const auto& c : cases) {
    auto r = pref(c.input);
    EXPECT_EQ(r ? json::to_text(r->preference) : r.error().message, c.result) << c.input;
  }
}

TEST(PreferenceSettings, PartialFromArgument) {
  auto read = [](std::string_view text) {
    return json::from_value<PartialPreferenceConfig>(nlohmann::json::parse(text));
  };
  auto nulls = read(R"({"theme": null, "language": null, "hotkeys": {"startStop": null}})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, (PartialPreferenceConfig{std::nullopt, std::nullopt, std::nullopt,
                                             PartialHotkeyConfig{}}));

  auto given =
      read(R"({"theme": {"dark": null}, "hotkeys": [null, "f8", null, null], "extra": []})");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->theme, ThemePref::Dark);
  EXPECT_EQ(given->hotkeys->panic_stop, "f8");

  const ReadCase errors[] = {
      {R"(["dark", null, null])",
       "invalid length 3, expected struct PartialPreferenceConfig with 4 elements"},
      {R"(["dark", null, null, null, null])", "invalid length 5, expected fewer elements in array"},
      {R"({"hotkeys": ["a", null, null]})",
       "invalid length 3, expected struct PartialHotkeyConfig with 4 elements"},
      {R"({"hotkeys": {"startStop": 5}})", "invalid type: integer `5`, expected a string"},
      {R"({"hotkeys": 5})", "invalid type: integer `5`, expected struct PartialHotkeyConfig"},
      {R"({"theme": 2})", "invalid type: integer `2`, expected string or map"},
      {R"({"theme": true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"theme": ["dark"]})", "invalid type: sequence, expected string or map"},
      {R"({"theme": {}})", "invalid value: map, expected map with a single key"},
      {R"({"theme": {"dark": 1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"language": "zh"})", "unknown variant `zh`, expected `zh-CN` or `en-US`"},
      {"5", "invalid type: integer `5`, expected struct PartialPreferenceConfig"},
  };
  for (const auto& e : errors) {
    auto r = read(e.input);
    EXPECT_EQ(r ? std::string("<ok>") : r.error().text(), e.result) << e.input;
  }
}

TEST(SettingsEnumerations, EveryValueRoundTripsAndObjectFormsAreRead) {
  auto round_trip = [](auto value) {
    using E = decltype(value);
    for (auto style : {json::Style::Compact, json::Style::Pretty}) {
      auto back = json::from_text<E>(json::to_text(value, style));
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, value);
    }
  };
  for (auto v : {ClickButtonPref::Left, ClickButtonPref::Right, ClickButtonPref::Middle})
    round_trip(v);
  for (auto v : {ThemePref::Light, ThemePref::Dark, ThemePref::System}) round_trip(v);
  for (auto v : {LanguagePref::ZhCn, LanguagePref::EnUs}) round_trip(v);
  for (auto v : {CloseButtonBehaviorPref::MinimizeToTray, CloseButtonBehaviorPref::ExitApplication})
    round_trip(v);
  for (auto v : {CoordSpace::Logical, CoordSpace::Physical}) round_trip(v);

  const ReadCase cases[] = {
      {R"({"dark": null})", R"("dark")"},
      {R"({ "dark" : null })", R"("dark")"},
      {R"("\u0064ark")", R"("dark")"},
      {R"(" dark")", "unknown variant ` dark`, expected one of `light`, `dark`, `system`"},
      {R"({"dark": 1})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit variant"},
      {"{}", "expected value", "invalid value: map, expected map with a single key"},
      {R"({"dark": null, "light": null})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"({"Dark": null})", "unknown variant `Dark`, expected one of `light`, `dark`, `system`"},
      {"2", "expected value", "invalid type: integer `2`, expected string or map"},
      {"true", "expected value", "invalid type: boolean `true`, expected string or map"},
      {"[]", "expected value", "invalid type: sequence, expected string or map"},
  };
  check_cases<ThemePref>(cases);
}

TEST(TargetModeRecords, ModeStateAndTargetMeta) {
  const ReadCase mode_cases[] = {
      {"{}", "{}"},
      {R"({"free": {"x": [1]}})", R"({"free":{}})"},
      {R"({"free": []})", R"({"free":{}})"},
      {R"({"free": null, "staticLock": null, "dynamicTrack": null})", "{}"},
      {R"([null, {"target": "None"}])", R"({"staticLock":{"target":"None"}})"},
      {"[]", "{}"},
      {"[null, null, null, null]", "trailing characters",
       "invalid length 4, expected fewer elements in array"},
      {R"({"staticLock": {}})", R"({"staticLock":{}})"},
      {R"({"staticLock": {"target": null}})", R"({"staticLock":{}})"},
      {R"({"staticLock": {"target": {"ScreenPoint": {"x": 1, "y": 2}}}})",
       R"({"staticLock":{"target":{"ScreenPoint":{"x":1,"y":2,"window":null}}}})"},
      {R"({"dynamicTrack": {"templateSetId": "", "activeTemplateRef": null}})",
       R"({"dynamicTrack":{"templateSetId":""}})"},
      {R"({"dynamicTrack": ["default", "t.png", 1]})", "trailing characters",
       "invalid length 3, expected fewer elements in array"},
      {R"({"free": [1]})", "trailing characters",
       "invalid length 1, expected fewer elements in array"},
      {R"({"free": 5})", "invalid type: integer `5`, expected struct ModeStateFree"},
      {R"({"staticLock": "x"})", "invalid type: string \"x\", expected struct ModeStateStaticLock"},
      {R"({"dynamicTrack": 1})",
       "invalid type: integer `1`, expected struct ModeStateDynamicTrack"},
      {R"({"dynamicTrack": {"templateSetId": 5}})", "invalid type: integer `5`, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct ModeState"},
  };
  check_cases<ModeState>(mode_cases);

  const ReadCase meta_cases[] = {
      {"[null, null, null]", "invalid length 3, expected struct TargetMeta with 4 elements"},
      {"[null, null, null, null]", "{}"},
      {R"(["DP-1", 7, 1.25, "physical"])",
       R"({"device":"DP-1","screenId":7,"scaleFactor":1.25,"coordSpace":"physical"})"},
      {R"({"screenId": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"screenId": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"screenId": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"scaleFactor": 2})", R"({"scaleFactor":2.0})"},
      {R"({"coordSpace": null, "unknown": {"a": 1}})", "{}"},
      {R"({"coordSpace": "Logical"})",
       "unknown variant `Logical`, expected `logical` or `physical`"},
      {R"("x")", "invalid type: string \"x\", expected struct TargetMeta"},
  };
  check_cases<TargetMeta>(meta_cases);
}

TEST(TemplateSets, ReadingAndWrittenForms) {
  const char* kDefaultMatch =
      R"({"threshold":0.75,"colorGate":{"enabled":true,"maxHueDelta":20.0,"minSaturation":0.2,"minValue":0.2,"minCoverage":0.1}})";
  const ReadCase set_cases[] = {
      {R"({"id": "default"})", R"({"id":"default","variants":[]})"},
      {R"({"variants": []})", "missing field `id`"},
      {R"({"id": "a", "variants": null})", "invalid type: null, expected a sequence"},
      {R"({"id": "a", "windowTarget": null, "note": {"any": [1, 2]}})",
       R"({"id":"a","variants":[]})"},
      {R"(["a"])", R"({"id":"a","variants":[]})"},
      {"[]", "invalid length 0, expected struct TemplateSet with 3 elements"},
      {R"(["a", null, [], 1])", "trailing characters",
       "invalid length 4, expected fewer elements in array"},
      {R"({"id": "a", "variants": [{"templateRef": "x"}, {"templateRef": "x"}]})",
       R"({"id":"a","variants":[{"templateRef":"x"},{"templateRef":"x"}]})"},
      {R"({"id": "a", "variants": [{}]})", "missing field `templateRef`"},
      {R"({"id": "a", "variants": [[]]})",
       "invalid length 0, expected struct TemplateVariant with 4 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct TemplateSet"},
      {R"({"id": "a", "variants": ["x"]})",
       "invalid type: string \"x\", expected struct TemplateVariant"},
  };
  check_cases<TemplateSet>(set_cases);

  const std::string with_default_spec =
      std::string(R"({"templateRef":"x","targetSpec":{"match":)") + kDefaultMatch + "}}";
  const ReadCase variant_cases[] = {
      {R"({"templateRef": "x", "targetSpec": {}})", with_default_spec.c_str()},
      {R"({"templateRef": "x", "targetSpec": []})", with_default_spec.c_str()},
      {R"({"templateRef": "x", "tags": []})", R"({"templateRef":"x","tags":[]})"},
      {R"({"templateRef": "x", "tags": null})", R"({"templateRef":"x"})"},
      {R"({"templateRef": "x", "weight": 2})", R"({"templateRef":"x","weight":2.0})"},
      {R"({"templateRef": "x", "weight": 0.3})", R"({"templateRef":"x","weight":0.3})"},
      {R"({"templateRef": "x", "targetSpec": {"match": null}})",
       "invalid type: null, expected struct TemplateMatchConfig"},
      {R"({"templateRef": "x", "targetSpec": {"match": {"colorGate": null}}})",
       "invalid type: null, expected struct TemplateColorGateConfig"},
      {R"({"templateRef": "x", "targetSpec": 1})",
       "invalid type: integer `1`, expected struct TemplateTargetSpec"},
  };
  check_cases<TemplateVariant>(variant_cases);

  const ReadCase match_cases[] = {
      {R"({"colorGate": {"enabled": false}})",
       R"({"threshold":0.75,"colorGate":{"enabled":false,"maxHueDelta":20.0,"minSaturation":0.2,"minValue":0.2,"minCoverage":0.1}})"},
      {R"({"threshold": 1, "colorGate": [false]})",
       R"({"threshold":1.0,"colorGate":{"enabled":false,"maxHueDelta":20.0,"minSaturation":0.2,"minValue":0.2,"minCoverage":0.1}})"},
      {R"({"threshold": 1.5, "colorGate": {"minSaturation": 0, "maxHueDelta": -3}})",
       R"({"threshold":1.5,"colorGate":{"enabled":true,"maxHueDelta":-3.0,"minSaturation":0.0,"minValue":0.2,"minCoverage":0.1}})"},
      {R"({"threshold": -1})",
       R"({"threshold":-1.0,"colorGate":{"enabled":true,"maxHueDelta":20.0,"minSaturation":0.2,"minValue":0.2,"minCoverage":0.1}})"},
      {"[]", kDefaultMatch},
      {R"({"colorGate": {"maxHueDelta": 1e39}})",
       "invalid value: floating point `1e39`, expected a finite f32"},
      {R"({"colorGate": {"enabled": 1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"threshold": null})", "invalid type: null, expected f64"},
  };
  check_cases<TemplateMatchConfig>(match_cases);
}

}  // namespace
}  // namespace pavro::config
