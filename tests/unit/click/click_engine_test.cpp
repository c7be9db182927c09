// The click library on the simulated desktop: what one click posts, double-click numbering,
// and failures that must never leave a button held.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "click_engine/click_engine.h"
#include "platform/sim/sim_platform.h"

namespace click_engine {
namespace {

using namespace std::chrono_literals;
using ::platform::EventType;
using ::platform::sim::Call;
using ::platform::sim::SimClock;
using ::platform::sim::SimPlatform;

class ClickLibrary : public ::testing::Test {
 protected:
  void SetUp() override { platform::last_click_state() = {}; }

  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(SimClock::Mode::manual);
  std::shared_ptr<SimPlatform> sim = std::make_shared<SimPlatform>(clock);
  PlatformClickAdapter adapter{sim};
};

TEST_F(ClickLibrary, EachButtonPostsItsPressAndReleaseAtThePoint) {
  struct Case {
    ClickButton button;
    EventType down, up;
    std::uint32_t number;
  };
  const Case cases[] = {
      {ClickButton::Left, EventType::left_mouse_down, EventType::left_mouse_up, 0},
      {ClickButton::Right, EventType::right_mouse_down, EventType::right_mouse_up, 1},
      {ClickButton::Middle, EventType::other_mouse_down, EventType::other_mouse_up, 2},
  };
  // (-40, 1075) lies on a display left of the main one.
  sim->set_displays({::platform::sim::SimDisplay{.id = 1, .bounds = {0, 0, 1920, 1080}},
                     ::platform::sim::SimDisplay{.id = 2, .bounds = {-1280, 0, 1280, 1200}}},
                    1);
  for (const Case& c : cases) {
    sim->clear_posted();
    ASSERT_TRUE(adapter.click(-40, 1075, c.button)) << name(c.button);
    const auto events = sim->mouse_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, c.down);
    EXPECT_EQ(events[1].type, c.up);
    for (const auto& e : events) {
      EXPECT_EQ(e.location, (::platform::Point{-40, 1075}));
      EXPECT_EQ(e.button, c.number);
      EXPECT_EQ(e.click_state, 1);
    }
    clock->advance(1s);  // keep the buttons' clicks apart
  }
}

TEST_F(ClickLibrary, WithoutAccessibilityNothingIsPostedAndNothingRemembered) {
  sim->set_permission(::platform::Permission::accessibility, false);
  auto r = adapter.click(10, 10, ClickButton::Left);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ClickError::Kind::PermissionDenied);
  EXPECT_EQ(r.error().text(), "permission denied: ACCESSIBILITY_PERMISSION_DENIED");
  EXPECT_TRUE(sim->posted().empty());
  EXPECT_FALSE(platform::last_click_state().time);
}

// Each step clicks `after` the previous one at (x, 0) with a button, and expects a state.
TEST_F(ClickLibrary, ClickStatesNumberRepeatsWithinHalfASecondAndTwoPoints) {
  struct Step {
    std::chrono::milliseconds after;
    std::int32_t x;
    ClickButton button;
    std::int64_t state;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const auto L = ClickButton::Left;
  const Case cases[] = {
      {"repeats 100 ms apart never pass 2",
       {{0ms, 0, L, 1}, {100ms, 0, L, 2}, {100ms, 0, L, 2}, {100ms, 0, L, 2}}},
      {"three points apart", {{0ms, 0, L, 1}, {100ms, 3, L, 1}}},
      {"two points apart", {{0ms, 0, L, 1}, {100ms, 2, L, 2}, {100ms, 0, L, 2}}},
      {"other button", {{0ms, 0, L, 1}, {100ms, 0, ClickButton::Right, 1}}},
      {"600 ms apart", {{0ms, 0, L, 1}, {600ms, 0, L, 1}}},
      {"exactly 500 ms apart", {{0ms, 0, L, 1}, {500ms, 0, L, 2}}},
  };
  for (const Case& c : cases) {
    platform::last_click_state() = {};
    for (const Step& s : c.steps) {
      clock->advance(s.after);
      sim->clear_posted();
      ASSERT_TRUE(adapter.click(s.x, 0, s.button));
      const auto events = sim->mouse_events();
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].click_state, s.state) << c.what;
      EXPECT_EQ(events[1].click_state, s.state) << c.what;
    }
    clock->advance(1s);
  }
}

TEST_F(ClickLibrary, ThreadsNumberTheirOwnClicks) {
  ASSERT_TRUE(adapter.click(5, 5, ClickButton::Left));
  std::thread([&] { ASSERT_TRUE(adapter.click(5, 5, ClickButton::Left)); }).join();
  ASSERT_TRUE(adapter.click(5, 5, ClickButton::Left));
  const auto events = sim->mouse_events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].click_state, 1);
  EXPECT_EQ(events[2].click_state, 1);  // the other thread's first click
  EXPECT_EQ(events[4].click_state, 2);
}

TEST_F(ClickLibrary, AFailedEventCreationPostsNeitherEvent) {
  struct Case {
    Call call;
    int nth;  // 1: the press, 2: the release
    const char* text;
  };
  const Case cases[] = {
      {Call::create_event_source, 1, "platform error: macOS event source init failed"},
      {Call::create_event, 1, "platform error: macOS down event failed"},
      {Call::create_event_source, 2, "platform error: macOS event source init failed"},
      {Call::create_event, 2, "platform error: macOS up event failed"},
  };
  for (const Case& c : cases) {
    sim->clear_failures();
    sim->fail_call(c.call, c.nth);
    auto r = adapter.click(7, 8, ClickButton::Left);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ClickError::Kind::PlatformError);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_TRUE(sim->posted().empty()) << c.text;  // no press left without its release
  }
  // The failed click still counts as the previous click for the next one.
  sim->clear_failures();
  clock->advance(100ms);
  ASSERT_TRUE(adapter.click(7, 8, ClickButton::Left));
  EXPECT_EQ(sim->mouse_events()[0].click_state, 2);
}

TEST(ClickVocabulary, ErrorTextsAndNames) {
  EXPECT_EQ(ClickError::invalid_params("x").text(), "invalid params: x");
  EXPECT_EQ(ClickError::unsupported_platform("linux").text(), "unsupported platform: linux");
  EXPECT_EQ(ClickError::already_stopped().text(), "already stopped");
  EXPECT_EQ(ClickError::thread_join_failed("busy").text(), "thread join failed: busy");
  EXPECT_EQ(name(ClickStatus::Stopped), "Stopped");
  EXPECT_EQ(name(ClickButton::Middle), "Middle");
}

}  // namespace
}  // namespace click_engine
