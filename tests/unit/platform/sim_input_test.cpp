// Posting input to the simulated desktop: recording, the pointer, injected failures.
#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/sim_platform.h"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimInput, RecordsEveryFieldOfPostedEvents) {
  SimPlatform sim;
  const MouseEvent down{EventType::other_mouse_down,
                        {12.5, -3},
                        mouse_button::center,
                        2,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt};
  const MouseEvent move{
      EventType::mouse_moved, {111, 40}, mouse_button::left, std::nullopt, 10, -10, std::nullopt};
  const KeyEvent key{8, true, event_flags::command, u""};
  const KeyEvent text{0, false, std::nullopt, u"h\U0001F600"};
  ASSERT_TRUE(sim.events().post_mouse_event(down));
  ASSERT_TRUE(sim.events().post_mouse_event(move));
  ASSERT_TRUE(sim.events().post_key_event(key));
  ASSERT_TRUE(sim.events().post_key_event(text));

  EXPECT_EQ(sim.mouse_events(), (std::vector<MouseEvent>{down, move}));
  EXPECT_EQ(sim.key_events(), (std::vector<KeyEvent>{key, text}));
  EXPECT_EQ(sim.key_events()[1].text.size(), 3u);  // a surrogate pair stays two UTF-16 units
  const auto posted = sim.posted();
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(posted[0].dropped);
  sim.clear_posted();
  EXPECT_TRUE(sim.posted().empty());
}

TEST(SimInput, MouseEventsMoveThePointer) {
  SimPlatform sim;
  sim.set_pointer({100.5, 50.4});
  EXPECT_EQ(sim.events().pointer_location(), (Point{100.5, 50.4}));
  ASSERT_TRUE(sim.events().post_mouse_event({EventType::left_mouse_dragged, {-20, 30}}));
  EXPECT_EQ(sim.pointer(), (Point{-20, 30}));
  ASSERT_TRUE(sim.events().post_key_event({}));
  EXPECT_EQ(sim.pointer(), (Point{-20, 30}));

  sim.fail_call(Call::pointer_location);
  EXPECT_FALSE(sim.events().pointer_location());
  EXPECT_TRUE(sim.events().pointer_location());
}

TEST(SimInput, TheNthSourceOrEventCreationFails) {
  SimPlatform sim;
  EventPoster& ev = sim.events();
  // The second post's source fails; then the third post's event.
  sim.fail_call(Call::create_event_source, 2);
  ASSERT_TRUE(ev.post_mouse_event({EventType::left_mouse_down, {1, 1}}));
  EXPECT_EQ(ev.post_mouse_event({EventType::left_mouse_up, {1, 1}}).error(),
            PostError::source_unavailable);
  sim.fail_call(Call::create_event, 1);
  EXPECT_EQ(ev.post_key_event({}).error(), PostError::event_unavailable);
  ASSERT_TRUE(ev.post_key_event({}));
  EXPECT_EQ(sim.posted().size(), 2u);  // failed posts record nothing
  EXPECT_EQ(sim.call_count(Call::create_event_source), 4u);
  EXPECT_EQ(sim.call_count(Call::create_event), 3u);  // no event after a failed source

  sim.fail_always(Call::create_event);
  EXPECT_FALSE(ev.post_key_event({}));
  EXPECT_FALSE(ev.post_key_event({}));
  sim.clear_failures();
  EXPECT_TRUE(ev.post_key_event({}));
}

TEST(SimInput, EventsPostedWithoutAccessibilityAreDropped) {
  SimPlatform sim;
  sim.set_pointer({5, 5});
  sim.set_permission(Permission::accessibility, false);
  ASSERT_TRUE(sim.events().post_mouse_event({EventType::mouse_moved, {300, 200}}));
  ASSERT_EQ(sim.posted().size(), 1u);
  EXPECT_TRUE(sim.posted()[0].dropped);
  EXPECT_EQ(sim.pointer(), (Point{5, 5}));
}

TEST(SimInput, PostsCarryTheClockTimeAndMayComeFromManyThreads) {
  SimPlatform sim;
  sim.sim_clock()->advance(250ms);
  const Instant t = sim.clock().now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) (void)sim.events().post_key_event({});
    });
  for (auto& th : threads) th.join();
  const auto posted = sim.posted();
  ASSERT_EQ(posted.size(), 200u);
  EXPECT_EQ(posted.front().at, t);
}

}  // namespace
}  // namespace platform::sim
