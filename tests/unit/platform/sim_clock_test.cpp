#include "platform/sim/sim_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimClock, ManualWaitReturnsOnlyWhenTheTestReachesTheDeadline) {
  SimClock clock(SimClock::Mode::manual);
  const Instant start = clock.now();
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    clock.wait_until(start + 20ms);
    done = true;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(19ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(done);
  clock.advance(1ms);
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(clock.now() - start, 20ms);
}

TEST(SimClock, PastDeadlinesReturnAtOnce) {
  SimClock clock(SimClock::Mode::manual);
  clock.wait_until(clock.now());
  clock.wait_until(clock.now() - 1s);
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(SimClock, AutoAdvanceJumpsToEachDeadline) {
  SimClock clock(SimClock::Mode::auto_advance);
  const Instant start = clock.now();
  clock.sleep_for(80ms);
  EXPECT_EQ(clock.now() - start, 80ms);
  clock.wait_until(start + 50ms);  // already passed: time stays
  EXPECT_EQ(clock.now() - start, 80ms);
  clock.yield();  // a polling loop still makes progress
  EXPECT_GT(clock.now() - start, 80ms);
}

TEST(SimClock, SwitchingToAutoAdvanceReleasesWaiters) {
  SimClock clock(SimClock::Mode::manual);
  const Instant start = clock.now();
  std::thread waiter([&] { clock.wait_until(start + 1s); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.set_mode(SimClock::Mode::auto_advance);
  waiter.join();
  EXPECT_EQ(clock.now() - start, 1s);
}

TEST(SimClock, TimeNeverRunsBackwards) {
  SimClock clock(SimClock::Mode::manual);
  const Instant start = clock.now();
  clock.set_time(start - 1s);
  clock.advance(-5ms);
  EXPECT_EQ(clock.now(), start);
}

TEST(SimClock, AStopEndsAManualWaitWithoutMovingTheTime) {
  SimClock clock(SimClock::Mode::manual);
  const Instant start = clock.now();
  std::stop_source source;
  std::atomic<int> answer{-1};
  std::thread waiter([&] { answer = clock.wait_until(start + 1s, source.get_token()); });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(10ms);
  source.request_stop();
  waiter.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(clock.now() - start, 10ms);
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(SimClock, StoppableWaitsReachTheirDeadlineInBothModes) {
  for (const auto mode : {SimClock::Mode::manual, SimClock::Mode::auto_advance}) {
    SimClock clock(mode);
    const Instant start = clock.now();
    std::stop_source source;
    std::atomic<int> answer{-1};
    std::thread waiter([&] { answer = clock.wait_until(start + 30ms, source.get_token()); });
    if (mode == SimClock::Mode::manual) {
      ASSERT_TRUE(clock.wait_for_waiters(1));
      clock.advance(30ms);
    }
    waiter.join();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(clock.now() - start, 30ms);
    // Already stopped: answers at once and the time stays.
    source.request_stop();
    EXPECT_FALSE(clock.wait_until(start + 1s, source.get_token()));
    EXPECT_EQ(clock.now() - start, 30ms);
  }
}

TEST(SimClock, AWatcherFollowsTheTimeWithoutMovingItOrHoldingItUp) {
  for (const auto mode : {SimClock::Mode::manual, SimClock::Mode::auto_advance}) {
    SimClock clock(mode);
    const Instant start = clock.now();
    std::stop_source source;
    std::atomic<int> answer{-1};
    std::thread watcher([&] { answer = clock.watch_until(start + 100ms, source.get_token()); });
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(clock.waiters(), 0u);
    // Another thread's wait moves the time past it (at once when auto-advancing).
    std::thread waiter([&] { clock.wait_until(start + 150ms); });
    if (mode == SimClock::Mode::manual) {
      ASSERT_TRUE(clock.wait_for_waiters(1));
      clock.advance(150ms);
    }
    waiter.join();
    watcher.join();
    EXPECT_EQ(answer, 1);
    // A stop ends a watch that nothing else would.
    std::thread stopped([&] { answer = clock.watch_until(start + 1s, source.get_token()); });
    source.request_stop();
    stopped.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(clock.now() - start, 150ms);
  }
}

TEST(SimClock, ManualYieldDoesNotSpinForever) {
  SimClock clock(SimClock::Mode::manual);
  const Instant start = clock.now();
  clock.yield();  // returns after about a millisecond of real time without any advance
  EXPECT_EQ(clock.now(), start);
}

}  // namespace
}  // namespace platform::sim
