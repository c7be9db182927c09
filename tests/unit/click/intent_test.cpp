// Intent presets: the tables in both languages, resolution and the interval hint.
#include <gtest/gtest.h>

#include "intent/intent.h"
#include "json/json.h"
#include "strategy/strategy.h"

namespace intent {
namespace {

using L = LanguagePref;

TEST(IntentPresets, EnglishAndChineseTables) {
  const auto en = template_metas(L::EnUs);
  const auto zh = template_metas(L::ZhCn);
  ASSERT_EQ(en.size(), 4u);
  ASSERT_EQ(zh.size(), 4u);
  EXPECT_EQ(
      pavro::json::to_text(en[0]),
      R"({"intentId":"steady_click","displayName":"Steady clicks","summary":"Steady clicks every 200 ms","description":"Fixed interval at 200 ms"})");
  EXPECT_EQ(en[2].description, "Randomized around 250 ms \u00b1 120 ms");
  EXPECT_EQ(
      pavro::json::to_text(zh[2]),
      R"({"intentId":"jitter_click","displayName":"抖动点击","summary":"抖动点击（基准 250 毫秒，抖动 120 毫秒）","description":"围绕 250 毫秒随机抖动 ±120 毫秒"})");
  const char* ids[] = {"steady_click", "fast_click", "jitter_click", "slow_click"};
  const char* zh_names[] = {"稳定点击", "快速点击", "抖动点击", "慢速点击"};
  const char* zh_summaries[] = {"稳定点击（每 200 毫秒）", "快速点击（每 80 毫秒）",
                                "抖动点击（基准 250 毫秒，抖动 120 毫秒）",
                                "慢速点击（每 500 毫秒）"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(en[i].intent_id, ids[i]);
    EXPECT_EQ(zh[i].intent_id, ids[i]);
    EXPECT_EQ(zh[i].display_name, zh_names[i]);
    EXPECT_EQ(zh[i].summary, zh_summaries[i]);
  }
  // Texts of an id that is no preset stay as given.
  EXPECT_EQ(display_name_for_language("turbo", "Turbo", L::ZhCn), "Turbo");
  EXPECT_EQ(templates(), templates());
}

TEST(IntentPresets, EveryPresetStrategyBuildsAndHintsItsInterval) {
  const std::uint64_t hints[] = {200, 80, 250, 500};
  const auto presets = templates();
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const auto& s = presets[i].strategy;
    EXPECT_TRUE(strategy::build_runner({s.id, s.params})) << presets[i].id;
    EXPECT_EQ(strategy_interval_hint(s), hints[i]) << presets[i].id;
  }
}

TEST(IntentPresets, ResolveIsExact) {
  auto fast = resolve_intent("fast_click", L::ZhCn);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->intent_id, "fast_click");
  EXPECT_EQ(fast->summary, "快速点击（每 80 毫秒）");
  EXPECT_EQ(fast->strategy.id, "fixed_interval");
  EXPECT_EQ(fast->strategy.params, nlohmann::json::parse(R"({"intervalMs":80})"));
  for (const char* id : {"Fast_click", " fast_click", ""}) {
    auto r = resolve_intent(id, L::EnUs);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().id, id);
  }
}

TEST(IntentPresets, CurrentIntent) {
  struct Case {
    std::optional<std::string> id;
    L language;
    const char* json;
  };
  const Case cases[] = {
      {std::nullopt, L::ZhCn, R"({"intentId":null,"summary":"未选择任务"})"},
      {std::nullopt, L::EnUs, R"({"intentId":null,"summary":"No task selected"})"},
      {"turbo", L::EnUs, R"({"intentId":"turbo","summary":"Task unavailable"})"},
      {"", L::ZhCn, R"({"intentId":"","summary":"任务信息不可用"})"},
      {"slow_click", L::EnUs, R"({"intentId":"slow_click","summary":"Slow clicks every 500 ms"})"},
      {"slow_click", L::ZhCn, R"({"intentId":"slow_click","summary":"慢速点击（每 500 毫秒）"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pavro::json::to_text(current_intent(c.id, c.language)), c.json);
}

TEST(IntentPresets, IntervalHintNeedsANonNegativeInteger) {
  struct Case {
    const char* id;
    const char* params;
    std::optional<std::uint64_t> hint;
  };
  const Case cases[] = {
      {"jitter_interval", R"({"baseMs":250,"jitterMs":120})", 250},
      {"fixed_interval", R"({"intervalMs":120.5})", std::nullopt},
      {"fixed_interval", R"({"intervalMs":-5})", std::nullopt},
      {"fixed_interval", R"({"intervalMs":"100"})", std::nullopt},
      {"fixed_interval", R"([100])", std::nullopt},
      {"fixed_interval", R"({})", std::nullopt},
      {"burst", R"({"intervalMs":100})", std::nullopt},
      {"fixed_interval", R"({"intervalMs":18446744073709551615})", UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strategy_interval_hint({c.id, nlohmann::json::parse(c.params)}), c.hint)
        << c.id << c.params;
  }
}

}  // namespace
}  // namespace intent
