// The next action of an attempt and its decision traces.
#include <gtest/gtest.h>

#include <cmath>

#include "logger/testing.h"
#include "runtime/decision/decide.h"

namespace decision {
namespace {

TEST(NextAction, RuleTable) {
  const float nan = std::nanf("");
  struct Case {
    bool has;
    float conf, thr;
    std::uint32_t retry, max;
    NextAction expect;
  } cases[] = {
      {true, 0.9F, 0.8F, 0, 3, Click{5, 6}},
      {true, 0.8F, 0.8F, 0, 3, Click{5, 6}},  // equal to the threshold clicks
      {true, 0.7F, 0.8F, 2, 3, Wait{300}},
      {true, 0.7F, 0.8F, 3, 3, Abort{"locate_failed"}},
      {false, 0.0F, 0.8F, 0, 1, RetryLocate{}},
      {false, 0.0F, 0.8F, 1, 1, Abort{"locate_failed"}},
      {true, nan, 0.8F, 0, 3, RetryLocate{}},
      {true, nan, 0.8F, 3, 3, Abort{"locate_failed"}},
  };
  for (const auto& c : cases) {
    const NextAction a = next_action_rule({c.has, c.conf, 5, 6, c.thr, c.retry, c.max});
    EXPECT_EQ(a, c.expect) << c.has << " " << c.conf << " " << c.retry << "/" << c.max;
  }
}

TEST(NextAction, LogsBothDecisionEventsAndRecordsTheResult) {
  logger::testing::LineCapture capture;
  runtime::RuntimeTaskSpec spec;
  spec.session_id = "sess";
  spec.run_id = 7;
  runtime::TraceList traces;

  const NextAction a = decide_next_action({false, std::nanf(""), 0, 0, 0.8F, 0, 1}, spec, traces);
  EXPECT_EQ(a, NextAction{RetryLocate{}});

  ASSERT_EQ(traces.size(), 1U);
  EXPECT_EQ(traces.records()[0].event, "decision.result");
  EXPECT_EQ(traces.records()[0].step, "decide_next_action");
  EXPECT_EQ(traces.records()[0].payload, (runtime::Json{{"action", "RetryLocate"}}));

  const auto lines = capture.json_lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0]["fields"]["event"], "decision.invoke");
  const auto& invoke = lines[0]["fields"]["payload"];
  EXPECT_TRUE(invoke["confidence"].is_null());
  EXPECT_EQ(invoke["has_locate"], false);
  EXPECT_EQ(invoke["max_retry"], 1);
  EXPECT_EQ(lines[1]["fields"]["event"], "decision.result");
  const auto& result = lines[1]["fields"]["payload"];
  EXPECT_EQ(result,
            (nlohmann::json{{"action", "RetryLocate"}, {"details", nlohmann::json::object()}}));
}

TEST(NextAction, ClickDetailsHoldThePoint) {
  logger::testing::LineCapture capture;
  runtime::RuntimeTaskSpec spec;
  runtime::TraceList traces;
  const NextAction a = decide_next_action({true, 0.9F, 10, 20, 0.8F, 0, 3}, spec, traces);
  EXPECT_EQ(a, NextAction(Click{10, 20}));
  const auto lines = capture.json_lines();
  ASSERT_EQ(lines.size(), 2U);
  const auto& result = lines[1]["fields"]["payload"];
  EXPECT_EQ(result["details"], (nlohmann::json{{"x", 10}, {"y", 20}}));
  const auto& invoke = lines[0]["fields"]["payload"];
  EXPECT_DOUBLE_EQ(invoke["confidence"].get<double>(), static_cast<double>(0.9F));
}

}  // namespace
}  // namespace decision
