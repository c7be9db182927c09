// Event taps of the simulated desktop: delivery through the running taps, swallowing,
// disable notices, stopping from another thread, refusals.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/keycodes.h"
#include "platform/sim/sim_platform.h"
#include "support/eventually.h"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

// Records what a tap's callback saw and answers a fixed verdict.
struct Recorder {
  std::mutex mu;
  std::vector<InputEvent> seen;
  TapVerdict verdict = TapVerdict::pass;

  TapCallback callback() {
    return [this](const InputEvent& e) {
      std::lock_guard lock(mu);
      seen.push_back(e);
      return verdict;
    };
  }
  // Waits (real time) until `n` events were seen.
  bool wait_for(std::size_t n) {
    return testsupport::eventually(
        [&] {
          std::lock_guard lock(mu);
          return seen.size() >= n;
        },
        2s);
  }
  std::vector<EventType> types() {
    std::lock_guard lock(mu);
    std::vector<EventType> out;
    for (const auto& e : seen) out.push_back(e.type);
    return out;
  }
};

// A tap created, attached, enabled and run on a thread of its own, stopped and joined at
// the end of the scope.
class TapThread {
 public:
  TapThread(SimPlatform& sim, TapSpec spec, TapCallback cb) {
    auto tap = sim.taps().create_event_tap(spec, std::move(cb));
    EXPECT_TRUE(tap);
    if (!tap) return;
    tap_ = std::move(*tap);
    stopper_ = tap_->stopper();
    thread_ = std::thread([this] {
      EXPECT_TRUE(tap_->attach());
      tap_->set_enabled(true);
      tap_->run();
    });
  }
  ~TapThread() { join(); }
  void join() {
    if (stopper_) stopper_->stop();
    if (thread_.joinable()) thread_.join();
  }
  EventTap& tap() { return *tap_; }

 private:
  std::unique_ptr<EventTap> tap_;
  std::shared_ptr<TapStopper> stopper_;
  std::thread thread_;
};

InputEvent ev(EventType t, double x = 0, double y = 0) {
  InputEvent e;
  e.type = t;
  e.location = {x, y};
  return e;
}

const EventMask kMouse =
    mask_of(EventType::left_mouse_down, EventType::left_mouse_up, EventType::mouse_moved);

TEST(SimTaps, ListenOnlyTapSeesItsMaskOnItsOwnThread) {
  SimPlatform sim;
  Recorder rec;
  TapThread t(sim, {TapLocation::session, TapMode::listen_only, kMouse}, rec.callback());
  ASSERT_TRUE(sim.wait_for_running_taps(1));

  InputEvent key = ev(EventType::key_down);
  key.keycode = 100;
  EXPECT_EQ(sim.inject(key).get().taps_seen, 0u);  // not in the mask
  const auto down = sim.inject(ev(EventType::left_mouse_down, 10.5, 20)).get();
  EXPECT_FALSE(down.swallowed);
  EXPECT_EQ(down.taps_seen, 1u);
  rec.verdict = TapVerdict::swallow;  // ignored by a listen-only tap
  EXPECT_FALSE(sim.inject(ev(EventType::left_mouse_up)).get().swallowed);

  ASSERT_EQ(rec.types(),
            (std::vector<EventType>{EventType::left_mouse_down, EventType::left_mouse_up}));
  EXPECT_EQ(rec.seen[0].location, (Point{10.5, 20}));
  const auto info = sim.tap_infos();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].spec.mode, TapMode::listen_only);
  EXPECT_TRUE(info[0].running);
  t.join();
  EXPECT_FALSE(sim.tap_infos()[0].running);
}

TEST(SimTaps, AnActiveTapHidesSwallowedEventsFromOlderTaps) {
  SimPlatform sim;
  Recorder older, newer;
  TapThread t1(sim, {TapLocation::session, TapMode::listen_only, kMouse}, older.callback());
  ASSERT_TRUE(sim.wait_for_running_taps(1));
  TapThread t2(sim, {TapLocation::session, TapMode::active, kMouse}, newer.callback());
  ASSERT_TRUE(sim.wait_for_running_taps(2));

  newer.verdict = TapVerdict::swallow;
  const auto swallowed = sim.inject(ev(EventType::left_mouse_down)).get();
  EXPECT_TRUE(swallowed.swallowed);
  EXPECT_EQ(swallowed.taps_seen, 1u);
  newer.verdict = TapVerdict::pass;
  EXPECT_EQ(sim.inject(ev(EventType::left_mouse_up)).get().taps_seen, 2u);

  EXPECT_EQ(newer.types(),
            (std::vector<EventType>{EventType::left_mouse_down, EventType::left_mouse_up}));
  EXPECT_EQ(older.types(), (std::vector<EventType>{EventType::left_mouse_up}));
}

TEST(SimTaps, DisableNoticesArriveWhateverTheMaskAndStopDelivery) {
  SimPlatform sim;
  Recorder rec;
  TapThread t(sim, {TapLocation::session, TapMode::listen_only, kMouse}, rec.callback());
  ASSERT_TRUE(sim.wait_for_running_taps(1));

  sim.disable_taps(EventType::tap_disabled_by_timeout);
  EXPECT_EQ(sim.inject(ev(EventType::mouse_moved)).get().taps_seen,
            0u);  // disabled taps see nothing
  EXPECT_FALSE(t.tap().is_enabled());
  t.tap().set_enabled(true);
  EXPECT_EQ(sim.inject(ev(EventType::mouse_moved)).get().taps_seen, 1u);
  sim.disable_taps(EventType::tap_disabled_by_user_input);
  ASSERT_TRUE(rec.wait_for(3));  // notices are not injected input: no outcome to wait on
  t.join();
  EXPECT_EQ(rec.types(),
            (std::vector<EventType>{EventType::tap_disabled_by_timeout, EventType::mouse_moved,
                                    EventType::tap_disabled_by_user_input}));
}

TEST(SimTaps, StopBeforeRunReturnsAtOnceAndOutlivesTheTap) {
  SimPlatform sim;
  Recorder rec;
  auto tap =
      sim.taps().create_event_tap({TapLocation::hid, TapMode::active, kMouse}, rec.callback());
  ASSERT_TRUE(tap);
  auto stopper = (*tap)->stopper();
  stopper->stop();
  std::thread th([&] {
    ASSERT_TRUE((*tap)->attach());
    (*tap)->set_enabled(true);
    (*tap)->run();
  });
  th.join();  // would hang if the early stop were lost
  tap->reset();
  stopper->stop();  // harmless once the tap is gone
  EXPECT_FALSE(sim.tap_infos()[0].alive);

  auto unattached =
      sim.taps().create_event_tap({TapLocation::hid, TapMode::active, kMouse}, rec.callback());
  ASSERT_TRUE(unattached);
  (*unattached)->run();  // nothing to run: returns at once
  EXPECT_FALSE(sim.tap_infos()[0].alive);
}

TEST(SimTaps, EventsWaitForATapThatIsNotRunningAndMoveOnWhenItGoes) {
  SimPlatform sim;
  Recorder rec;
  auto tap = sim.taps().create_event_tap({TapLocation::session, TapMode::listen_only, kMouse},
                                         rec.callback());
  ASSERT_TRUE(tap);
  ASSERT_TRUE((*tap)->attach());
  (*tap)->set_enabled(true);
  auto pending = sim.inject(ev(EventType::mouse_moved));
  EXPECT_EQ(pending.wait_for(10ms), std::future_status::timeout);
  tap->reset();  // a tap destroyed without running passes what it held on
  ASSERT_EQ(pending.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(pending.get().taps_seen, 0u);
  EXPECT_TRUE(rec.types().empty());
}

TEST(SimTaps, ScriptedInputIsDeliveredOnceATapRuns) {
  SimPlatform sim;
  sim.script_input({ev(EventType::left_mouse_down, 1, 1), ev(EventType::left_mouse_up, 1, 1)});
  Recorder rec;
  {
    TapThread t(sim, {TapLocation::session, TapMode::listen_only, kMouse}, rec.callback());
    ASSERT_TRUE(sim.wait_for_running_taps(1));
    const auto marker = sim.inject(ev(EventType::mouse_moved)).get();  // queued after the script
    EXPECT_EQ(marker.taps_seen, 1u);
  }
  EXPECT_EQ(rec.types(),
            (std::vector<EventType>{EventType::left_mouse_down, EventType::left_mouse_up,
                                    EventType::mouse_moved}));
}

TEST(SimTaps, PostedInputReachesTapsOnlyWhenAskedTo) {
  SimPlatform sim;
  Recorder rec;
  TapThread t(sim,
              {TapLocation::session, TapMode::listen_only, kMouse | mask_of(EventType::key_down)},
              rec.callback());
  ASSERT_TRUE(sim.wait_for_running_taps(1));
  ASSERT_TRUE(
      sim.events().post_mouse_event({.type = EventType::left_mouse_down, .location = {1, 1}}));
  sim.set_posted_input_reaches_taps(true);
  ASSERT_TRUE(sim.events().post_mouse_event({.type = EventType::left_mouse_down,
                                             .location = {7, 8},
                                             .click_state = 2,
                                             .flags = event_flags::shift}));
  ASSERT_TRUE(sim.events().post_key_event({.keycode = keycode::f8, .down = true}));
  ASSERT_TRUE(rec.wait_for(2));
  t.join();
  ASSERT_EQ(rec.types(), (std::vector<EventType>{EventType::left_mouse_down, EventType::key_down}));
  EXPECT_EQ(rec.seen[0].location, (Point{7, 8}));
  EXPECT_EQ(rec.seen[0].field(EventField::mouse_click_state), 2);
  EXPECT_EQ(rec.seen[0].flags, event_flags::shift);
  EXPECT_EQ(rec.seen[1].field(9), keycode::f8);
  EXPECT_EQ(rec.seen[1].location, (Point{7, 8}));
}

TEST(SimTaps, CreationIsRefusedWithoutInputMonitoringOrAtARefusedLocation) {
  SimPlatform sim;
  Recorder rec;
  sim.set_permission(Permission::input_monitoring, false);
  EXPECT_EQ(
      sim.taps()
          .create_event_tap({TapLocation::session, TapMode::listen_only, kMouse}, rec.callback())
          .error(),
      TapError::refused);
  sim.set_permission(Permission::input_monitoring, true);

  sim.refuse_tap_location(TapLocation::session);
  EXPECT_FALSE(sim.taps().create_event_tap({TapLocation::session, TapMode::listen_only, kMouse},
                                           rec.callback()));
  auto hid =
      sim.taps().create_event_tap({TapLocation::hid, TapMode::listen_only, kMouse}, rec.callback());
  ASSERT_TRUE(hid);

  sim.fail_call(Call::attach_event_tap);
  EXPECT_EQ((*hid)->attach().error(), TapError::no_source);
  sim.fail_call(Call::create_event_tap);
  EXPECT_FALSE(sim.taps().create_event_tap({TapLocation::hid, TapMode::listen_only, kMouse},
                                           rec.callback()));
}

}  // namespace
}  // namespace platform::sim
