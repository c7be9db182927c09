// The "runtime.result" payload and the small payloads and codes every run end shares.
#include <gtest/gtest.h>

#include <limits>

#include "runtime/error.h"
#include "runtime/orchestrator.h"
#include "runtime/selection.h"

namespace runtime {
namespace {

using orchestrator::runtime_result_payload;

RuntimeResult ended(RuntimeStatus status, decision::NextAction action) {
  RuntimeResult r;
  r.status = status;
  r.final_action = std::move(action);
  r.attempts = 4;
  return r;
}

TEST(RuntimeResultPayload, StopReasonAndLocateErrorFollowStatusAndAction) {
  struct Case {
    const char* name;
    RuntimeStatus status;
    decision::NextAction action;
    std::optional<std::string> last_error;
    Json stop_reason, locate_error;
  };
  const Case cases[] = {
      {"clicked", RuntimeStatus::Completed, decision::Click{1, 2}, "LOCATE_LOW_CONF", nullptr,
       nullptr},
      {"user stop", RuntimeStatus::Aborted, decision::Abort{"user_stop"}, "LOCATE_FAILED",
       "user_stop", nullptr},
      {"failed with error", RuntimeStatus::Failed, decision::Abort{"locate_failed"},
       "LOCATE_LOW_CONF", "locate_failed", "LOCATE_LOW_CONF"},
      {"failed without error", RuntimeStatus::Failed, decision::Abort{"locate_failed"},
       std::nullopt, "locate_failed", "locate_failed"},
      {"failed, not an abort", RuntimeStatus::Failed, decision::RetryLocate{}, std::nullopt,
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const Json p =
        runtime_result_payload(ended(c.status, c.action), 17, 1, 2, c.last_error, std::nullopt);
    EXPECT_EQ(p["stop_reason"], c.stop_reason) << c.name;
    EXPECT_EQ(p["locate_error_code"], c.locate_error) << c.name;
    EXPECT_EQ(p["last_error"], c.last_error ? Json(*c.last_error) : Json(nullptr)) << c.name;
  }
}

TEST(RuntimeResultPayload, ExactMembersWithTheChosenCandidateOnlyWhenGiven) {
  const Json without =
      runtime_result_payload(ended(RuntimeStatus::Failed, decision::Abort{"max_retry_exceeded"}),
                             17, 1, 3, std::nullopt, std::nullopt);
  EXPECT_EQ(without, (Json{{"status", "Failed"},
                           {"final_action", "Abort"},
                           {"stop_reason", "max_retry_exceeded"},
                           {"locate_error_code", "max_retry_exceeded"},
                           {"attempts", 4},
                           {"attempts_total", 4},
                           {"retry_count", 3},
                           {"fallback_stage", 1},
                           {"fallback_stage_final", 1},
                           {"last_error", nullptr},
                           {"latency_ms", 17}}));

  const Json with = runtime_result_payload(ended(RuntimeStatus::Completed, decision::Click{5, 6}),
                                           0, 0, 0, std::nullopt, ChosenCandidate{2, 5, 6, 0.5F});
  EXPECT_EQ(with["final_action"], "Click");
  EXPECT_EQ(with["chosen_candidate"],
            (Json{{"rank", 2}, {"x", 5}, {"y", 6}, {"score", 0.5}, {"confidence", 0.5}}));
}

TEST(RuntimeResultPayload, WaitAndSafeRectPayloads) {
  EXPECT_EQ(orchestrator::wait_success_payload(300),
            (Json{{"tool", "wait"}, {"success", true}, {"latency_ms", 300}, {"ms", 300}}));
  EXPECT_EQ(orchestrator::wait_cancelled_payload(300), (Json{{"tool", "wait"},
                                                             {"success", false},
                                                             {"error_code", "CANCELLED"},
                                                             {"latency_ms", 0},
                                                             {"ms", 300}}));
  EXPECT_EQ(orchestrator::safe_rect_payload(SafeRect{10, 20, 5, 20}),
            (Json{{"x", 10}, {"y", 20}, {"w", -5}, {"h", 0}}));
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(orchestrator::safe_rect_payload(SafeRect{kMin, kMax, kMax, kMin})["w"], kMax);
  EXPECT_EQ(orchestrator::safe_rect_payload(SafeRect{kMin, kMax, kMax, kMin})["h"], kMin);
}

TEST(RuntimeErrors, DisplayTextsAndCodes) {
  struct Case {
    RuntimeError error;
    const char* display;
    const char* code;
  };
  const Case cases[] = {
      {RuntimeError::window_guard_failed("WINDOW_ACTIVATE_FAILED:x"),
       "Window guard failed: WINDOW_ACTIVATE_FAILED:x", "WINDOW_GUARD_FAILED"},
      {RuntimeError::screen_capture_failed("REGION_OOB"), "Screen capture failed: REGION_OOB",
       "REGION_OOB"},
      {RuntimeError::locate_failed("LOCATE_FAILED"), "Locate failed: LOCATE_FAILED",
       "LOCATE_FAILED"},
      {RuntimeError::tool_dispatch_failed("TOOL_CLICK_FAILED"),
       "Tool dispatch failed: TOOL_CLICK_FAILED", "TOOL_CLICK_FAILED"},
      {RuntimeError::invalid_input("TARGET_SPEC_MISSING"), "Invalid input: TARGET_SPEC_MISSING",
       "TARGET_SPEC_MISSING"},
      {RuntimeError::stopped_by_user(), "Stopped by user", "STOPPED_BY_USER"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(orchestrator::runtime_error_reason(c.error), c.code);
  }
}

}  // namespace
}  // namespace runtime
