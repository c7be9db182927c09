// Stop tokens, the running flag and the stop-aware sleep.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "runtime/flags.h"

namespace runtime {
namespace {

// A clock whose waits jump straight to their deadline, recording each wait's length and
// raising the stop token once the time reaches `stop_at`.
class StepClock final : public platform::Clock {
 public:
  StepClock(StopToken token, std::optional<std::int64_t> stop_at)
      : token_(std::move(token)), stop_at_(stop_at) {}
  platform::Instant now() override { return now_; }
  void wait_until(platform::Instant deadline) override {
    if (deadline > now_) {
      waits.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_).count());
      now_ = deadline;
    }
    if (stop_at_ && elapsed_ms() >= *stop_at_) token_.request_stop();
  }
  void yield() override { now_ += std::chrono::microseconds(100); }
  std::int64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
  }

  std::vector<std::int64_t> waits;

 private:
  StopToken token_;
  std::optional<std::int64_t> stop_at_;
  platform::Instant start_{std::chrono::seconds(5)};
  platform::Instant now_{std::chrono::seconds(5)};
};

TEST(SleepWithStop, ZeroAnswersTheTokenAtOnce) {
  StopToken t;
  StepClock clock(t, std::nullopt);
  EXPECT_FALSE(orchestrator::sleep_with_stop(clock, t, 0));
  t.request_stop();
  EXPECT_TRUE(orchestrator::sleep_with_stop(clock, t, 0));
  EXPECT_TRUE(clock.waits.empty());
}

TEST(SleepWithStop, StopIsSeenWithinOneSlice) {
  StopToken t;
  StepClock clock(t, 120);
  EXPECT_TRUE(orchestrator::sleep_with_stop(clock, t, 1000));
  EXPECT_GE(clock.elapsed_ms(), 120);
  EXPECT_LE(clock.elapsed_ms(), 170);
}

TEST(SleepWithStop, RunsToTheEndInSlicesOfAtMostFifty) {
  StopToken t;
  StepClock clock(t, std::nullopt);
  EXPECT_FALSE(orchestrator::sleep_with_stop(clock, t, 1030));
  EXPECT_EQ(clock.elapsed_ms(), 1030);
  ASSERT_FALSE(clock.waits.empty());
  for (auto w : clock.waits) EXPECT_LE(w, 50);
  EXPECT_EQ(clock.waits.back(), 30);
}

TEST(SleepWithStop, AStopDuringTheLastSliceIsReported) {
  StopToken t;
  StepClock clock(t, 100);
  EXPECT_TRUE(orchestrator::sleep_with_stop(clock, t, 100));
  EXPECT_EQ(clock.elapsed_ms(), 100);
}

TEST(RunFlags, TokensReachOnlyRegisteredRunsAndRunningFollowsRegistrations) {
  ASSERT_EQ(registered_runs(), 0U);
  // A stop while nothing runs does not touch a later run.
  request_stop_all();
  EXPECT_TRUE(STOP_REQUESTED.load());
  RunRegistration a = register_run();
  EXPECT_FALSE(a.token().stop_requested());
  EXPECT_TRUE(RUNTIME_RUNNING.load());

  RunRegistration b = register_run();
  request_stop_all();
  EXPECT_TRUE(a.token().stop_requested());
  EXPECT_TRUE(b.token().stop_requested());

  // The running flag stays up until the last run is gone.
  a.reset();
  EXPECT_TRUE(RUNTIME_RUNNING.load());
  RunRegistration moved = std::move(b);
  EXPECT_TRUE(RUNTIME_RUNNING.load());
  moved.reset();
  EXPECT_FALSE(RUNTIME_RUNNING.load());
  EXPECT_EQ(registered_runs(), 0U);
  STOP_REQUESTED = false;
}

}  // namespace
}  // namespace runtime
