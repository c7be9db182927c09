// Click strategies: checking a strategy record, its errors, and the interval draw.
#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"
#include "strategy/strategy.h"

namespace strategy {
namespace {

StrategyConfig parse(const char* text) {
  auto c = pavro::json::from_text<StrategyConfig>(text);
  EXPECT_TRUE(c) << text;
  return c.value_or(StrategyConfig{});
}

TEST(BuildRunner, AcceptsValidStrategies) {
  struct Case {
    const char* config;
    StrategyRunner runner;
  };
  const Case cases[] = {
      {R"({"id":"fixed_interval","params":{"intervalMs":20}})",
       {StrategyRunner::Kind::Fixed, 20, 0}},
      {R"({"id":"fixed_interval","params":[150]})", {StrategyRunner::Kind::Fixed, 150, 0}},
      {R"({"id":"fixed_interval","params":{"intervalMs":100,"extra":true}})",
       {StrategyRunner::Kind::Fixed, 100, 0}},
      {R"({"id":"jitter_interval","params":{"baseMs":250,"jitterMs":120}})",
       {StrategyRunner::Kind::Jittered, 250, 120}},
      {R"({"id":"jitter_interval","params":{"baseMs":20,"jitterMs":0}})",
       {StrategyRunner::Kind::Jittered, 20, 0}},
      {R"({"id":"jitter_interval","params":{"baseMs":20,"jitterMs":18446744073709551615}})",
       {StrategyRunner::Kind::Jittered, 20, std::numeric_limits<std::uint64_t>::max()}},
  };
  for (const Case& c : cases) {
    const StrategyConfig config = parse(c.config);
    auto r = build_runner(config);
    ASSERT_TRUE(r) << c.config << ": " << r.error().text();
    EXPECT_EQ(*r, c.runner) << c.config;
  }
  // The record keeps its extra keys.
  const StrategyConfig extra =
      parse(R"({"id":"fixed_interval","params":{"intervalMs":100,"extra":true}})");
  ASSERT_TRUE(build_runner(extra));
  EXPECT_EQ(pavro::json::to_text(extra),
            R"({"id":"fixed_interval","params":{"extra":true,"intervalMs":100}})");
}

TEST(BuildRunner, RejectsBadStrategiesWithTheirTexts) {
  struct Case {
    const char* config;
    StrategyError::Kind kind;
    std::string text;  // the whole text, or its beginning when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {R"({"id":"fixed_interval","params":{"intervalMs":19}})", StrategyError::Kind::InvalidParams,
       "invalid params: interval_ms 19 below MIN_INTERVAL_MS 20"},
      {R"({"id":"jitter_interval","params":{"baseMs":10,"jitterMs":500}})",
       StrategyError::Kind::InvalidParams, "invalid params: base_ms 10 below MIN_INTERVAL_MS 20"},
      {R"({"id":"fixed_interval"})", StrategyError::Kind::InvalidParams,
       "invalid params: fixed_interval parse failed: invalid type: null, expected struct "
       "FixedParams"},
      {R"({"id":"fixed_interval","params":{"intervalMs":-5}})", StrategyError::Kind::InvalidParams,
       "invalid params: fixed_interval parse failed: ", true},
      {R"({"id":"fixed_interval","params":{"intervalMs":100.5}})",
       StrategyError::Kind::InvalidParams, "invalid params: fixed_interval parse failed: ", true},
      {R"({"id":"jitter_interval","params":{"baseMs":100}})", StrategyError::Kind::InvalidParams,
       "invalid params: jitter_interval parse failed: missing field `jitterMs`"},
      {R"({"id":"jitter_interval","params":"fast"})", StrategyError::Kind::InvalidParams,
       "invalid params: jitter_interval parse failed: ", true},
      {R"({"id":"Fixed_interval","params":{"intervalMs":100}})", StrategyError::Kind::NotFound,
       "not found: Fixed_interval"},
      {R"({"id":"burst","params":{}})", StrategyError::Kind::NotFound, "not found: burst"},
  };
  for (const Case& c : cases) {
    auto r = build_runner(parse(c.config));
    ASSERT_FALSE(r) << c.config;
    EXPECT_EQ(r.error().kind(), c.kind) << c.config;
    if (c.prefix) {
      EXPECT_TRUE(r.error().text().starts_with(c.text)) << r.error().text();
      EXPECT_GT(r.error().text().size(), c.text.size()) << "the reader's message follows";
    } else {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
  EXPECT_EQ(StrategyError(StrategyError::Kind::Runtime, "x").text(), "runtime error: x");
}

TEST(Strategies, ListsBothKindsAndTheDefault) {
  const auto metas = list_strategies();
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(
      pavro::json::to_text(metas[0]),
      R"({"id":"fixed_interval","name":"Fixed Interval","description":"Use a constant interval between clicks."})");
  EXPECT_EQ(
      pavro::json::to_text(metas[1]),
      R"({"id":"jitter_interval","name":"Jitter Interval","description":"Randomize interval around a base value within jitter bounds."})");
  EXPECT_EQ(pavro::json::to_text(default_strategy(100)),
            R"({"id":"fixed_interval","params":{"intervalMs":100}})");
}

TEST(DrawInterval, StaysWithinTheJitterBoundsAndTheFloor) {
  std::mt19937_64 rng(42);
  const StrategyRunner fixed{StrategyRunner::Kind::Fixed, 37, 0};
  EXPECT_EQ(draw_interval_ms(fixed, rng), 37u);

  const StrategyRunner jitter{StrategyRunner::Kind::Jittered, 250, 120};
  std::uint64_t lo = UINT64_MAX, hi = 0;
  for (int i = 0; i < 20000; ++i) {
    const auto v = draw_interval_ms(jitter, rng);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, 130u);
  EXPECT_LE(hi, 370u);
  EXPECT_LT(lo, 140u);  // the whole range is used
  EXPECT_GT(hi, 360u);

  const StrategyRunner low{StrategyRunner::Kind::Jittered, 20, 50};
  int floored = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto v = draw_interval_ms(low, rng);
    ASSERT_GE(v, 20u);
    ASSERT_LE(v, 70u);
    floored += v == 20;
  }
  EXPECT_GT(floored, 500);  // every draw below 20 becomes exactly 20
}

TEST(DrawInterval, HugeBasesAndJittersSaturate) {
  std::mt19937_64 rng(7);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const StrategyRunner huge{StrategyRunner::Kind::Jittered, kMax, kMax};
  const StrategyRunner wide{StrategyRunner::Kind::Jittered, 20, kMax};
  for (int i = 0; i < 1000; ++i) {
    const auto a = draw_interval_ms(huge, rng);
    EXPECT_GE(a, kMax / 2 - 1);  // at most 2^63 - 1 below the base, never wrapped
    const auto b = draw_interval_ms(wide, rng);
    EXPECT_GE(b, 20u);
  }
}

}  // namespace
}  // namespace strategy
