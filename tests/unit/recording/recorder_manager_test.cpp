// The recorder's shared state and its busy check.
#include <gtest/gtest.h>

#include <thread>

#include "recording/recorder_manager.h"

namespace recording {
namespace {

TEST(RecorderManager, BusyUnlessIdleAndSharedBetweenCopies) {
  RecorderManager a;
  RecorderManager b = a;
  EXPECT_FALSE(b.is_busy());
  a.lock()->state = Recording{};
  EXPECT_TRUE(b.is_busy());
  b.lock()->state = Replaying{.run_id = 2000000};
  EXPECT_TRUE(a.is_busy());
  a.lock()->state = Idle{};
  EXPECT_FALSE(b.is_busy());
  EXPECT_FALSE(RecorderManager{}.is_busy());
}

TEST(RecorderManager, BusyCheckWaitsForAStateChangeInProgress) {
  RecorderManager m;
  std::atomic<bool> answered{false};
  bool seen = false;
  std::thread reader;
  {
    RecorderLock held = m.lock();
    reader = std::thread([&] {
      seen = m.is_busy();
      answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(answered.load());
    held->state = Recording{};
  }
  reader.join();
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace recording
