// Stop reasons: texts, names and which reason a run keeps.
#include <gtest/gtest.h>

#include "safety/stop_reason.h"

namespace safety {
namespace {

using R = SafetyStopReason;

TEST(StopReason, TextsNamesAndPriorities) {
  struct Row {
    R reason;
    const char* text;
    const char* name;
    int priority;
  };
  const Row rows[] = {
      {R::RateLimitExceeded, "internal_error", "RateLimitExceeded", 1},
      {R::DurationExceeded, "max_duration", "DurationExceeded", 2},
      {R::PanicTriggered, "panic_hotkey", "PanicTriggered", 4},
      {R::WindowNotFound, "window_not_found", "WindowNotFound", 3},
      {R::WindowActivateFailed, "window_activate_failed", "WindowActivateFailed", 3},
      {R::WindowNotForeground, "window_not_foreground", "WindowNotForeground", 3},
      {R::WindowClosed, "window_closed", "WindowClosed", 3},
      {R::WindowTargetOutOfBounds, "window_target_out_of_bounds", "WindowTargetOutOfBounds", 3},
  };
  ASSERT_EQ(std::size(rows), all_stop_reasons.size());
  for (const Row& r : rows) {
    EXPECT_EQ(text(r.reason), r.text);
    EXPECT_EQ(name(r.reason), r.name);
    EXPECT_EQ(priority(r.reason), r.priority) << r.name;
  }
  EXPECT_EQ(text_or_user_stop(std::nullopt), "user_stop");
  EXPECT_EQ(text_or_user_stop(R::WindowClosed), "window_closed");
}

TEST(StopReason, OnlyAStrictlyHigherPriorityReplacesTheRecordedReason) {
  struct Case {
    std::optional<R> recorded;
    R offered;
    bool replaces;
  };
  const Case cases[] = {
      {std::nullopt, R::WindowClosed, true},
      {std::nullopt, R::RateLimitExceeded, true},
      {R::WindowClosed, R::DurationExceeded, false},
      {R::DurationExceeded, R::WindowNotForeground, true},
      {R::WindowNotForeground, R::WindowClosed, false},  // equal priority: the first stays
      {R::WindowTargetOutOfBounds, R::PanicTriggered, true},
      {R::PanicTriggered, R::PanicTriggered, false},
      {R::RateLimitExceeded, R::DurationExceeded, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaces(c.recorded, c.offered), c.replaces)
        << (c.recorded ? name(*c.recorded) : "none") << " <- " << name(c.offered);
  }
}

}  // namespace
}  // namespace safety
