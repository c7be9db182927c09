// The system clock's waits: absolute deadlines, and waits that a stop ends at once.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(SteadyClock, AWaitEndsAtItsDeadlineUnlessStopped) {
  struct Case {
    const char* what;
    bool stoppable;
    bool stopped_before;
    bool expected;
  };
  const Case cases[] = {
      {"a token that can never stop", false, false, true},
      {"a live token", true, false, true},
      {"a token stopped before the wait", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SteadyClock clock;
    std::stop_source source;
    if (c.stopped_before) source.request_stop();
    const std::stop_token token = c.stoppable ? source.get_token() : std::stop_token{};
    // A stopped wait would otherwise last an hour.
    const Instant deadline = clock.now() + (c.stopped_before ? Duration{1h} : Duration{5ms});
    EXPECT_EQ(clock.wait_until(deadline, token), c.expected);
    if (c.expected) {
      EXPECT_GE(clock.now(), deadline);
    }
  }
}

TEST(SteadyClock, AStopFromAnotherThreadEndsALongWait) {
  SteadyClock clock;
  std::stop_source source;
  auto waited = std::async(std::launch::async, [&] {
    return clock.wait_until(clock.now() + Duration{1h}, source.get_token());
  });
  EXPECT_EQ(waited.wait_for(20ms), std::future_status::timeout);
  source.request_stop();
  EXPECT_FALSE(waited.get());
}

TEST(Clock, DurationsSaturateInsteadOfOverflowing) {
  EXPECT_EQ(millis(1500), Duration{1'500'000'000});
  EXPECT_EQ(millis(UINT64_MAX), Duration::max());
  EXPECT_EQ(later(Instant{1s}, Duration::max()), Instant::max());
  EXPECT_EQ(later(Instant{1s}, 2s), Instant{3s});
}

}  // namespace
}  // namespace platform
