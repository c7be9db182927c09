// Stop tokens, the running flag and the stop-aware sleep.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "runtime/flags.h"

namespace runtime {
namespace {

// A clock whose waits jump straight to their deadline, recording each wait's length. A stop
// "arrives" when the time reaches `stop_at`: a wait that a stop can end ends there.
class StepClock final : public platform::Clock {
 public:
  StepClock(StopToken token, std::optional<std::int64_t> stop_at)
      : token_(std::move(token)), stop_at_(stop_at) {}
  platform::Instant now() override { return now_; }
  void wait_until(platform::Instant deadline) override {
    if (deadline > now_) record(deadline);
    if (stop_at_ && elapsed_ms() >= *stop_at_) token_.request_stop();
  }
  bool wait_until(platform::Instant deadline, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    const platform::Instant stop_time = start_ + std::chrono::milliseconds(stop_at_.value_or(0));
    if (stop_at_ && stop_time <= deadline) {
      if (stop_time > now_) record(stop_time);
      token_.request_stop();
      return !stop.stop_requested();
    }
    if (deadline > now_) record(deadline);
    return true;
  }
  void yield() override { now_ += std::chrono::microseconds(100); }
  std::int64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
  }

  std::vector<std::int64_t> waits;

 private:
  void record(platform::Instant to) {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(to - now_).count());
    now_ = to;
  }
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

TEST(SleepWithStop, AStopEndsTheSleepAtOnce) {
  StopToken t;
  StepClock clock(t, 120);
  EXPECT_TRUE(orchestrator::sleep_with_stop(clock, t, 1000));
  EXPECT_EQ(clock.elapsed_ms(), 120);
  EXPECT_EQ(clock.waits, (std::vector<std::int64_t>{120}));
}

TEST(SleepWithStop, RunsToTheEndInOneWait) {
  StopToken t;
  StepClock clock(t, std::nullopt);
  EXPECT_FALSE(orchestrator::sleep_with_stop(clock, t, 1030));
  EXPECT_EQ(clock.waits, (std::vector<std::int64_t>{1030}));
}

TEST(SleepWithStop, AStopAtTheVeryEndIsReported) {
  StopToken t;
  StepClock clock(t, 100);
  EXPECT_TRUE(orchestrator::sleep_with_stop(clock, t, 100));
  EXPECT_EQ(clock.elapsed_ms(), 100);
}

TEST(SleepWithStop, AStopFromAnotherThreadWakesARealSleep) {
  // An hour on the system clock: only the stop can end it.
  StopToken t;
  platform::SteadyClock clock;
  auto slept = std::async(std::launch::async,
                          [&] { return orchestrator::sleep_with_stop(clock, t, 3'600'000); });
  EXPECT_EQ(slept.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  t.request_stop();
  EXPECT_TRUE(slept.get());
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
