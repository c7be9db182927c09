// The mouse listener on the simulated desktop's taps: swallowing, long presses, capture
// mode, a tap the system takes away, and a start that times out.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "hotkey_fixture.h"

namespace hotkey_test {
namespace {

using hotkey::MouseListenerState;
constexpr auto kCtrl = platform::event_flags::control;
constexpr auto kShift = platform::event_flags::shift;

class ListenerTest : public HotkeyTest {
 protected:
  void bind(const hotkey::HotkeyConfig& h) {
    auto errors = service->register_hotkeys_with_config(*ctx, h);
    ASSERT_TRUE(errors.empty()) << errors.front().reason;
  }
  void click(EventType down, EventType up, std::int64_t number = 0, std::uint64_t flags = 0,
             bool* down_swallowed = nullptr, bool* up_swallowed = nullptr) {
    const bool d = inject(down, 10, 10, number, flags);
    const bool u = inject(up, 10, 10, number, flags);
    if (down_swallowed) *down_swallowed = d;
    if (up_swallowed) *up_swallowed = u;
  }
  // Moves the clock past the long press once its thread waits.
  void pass_long_press(std::chrono::milliseconds by = 400ms) {
    ASSERT_TRUE(clock->wait_for_waiters(1));
    clock->advance(by);
  }
};

TEST_F(ListenerTest, ABoundButtonIsSwallowedWithItsReleaseAndFiresAtThePress) {
  bind(hotkeys("MOUSE_RIGHT", "CTRL+F8", "CTRL+MOUSE_X1", "F2"));
  bool down = false, up = false;
  click(EventType::right_mouse_down, EventType::right_mouse_up, 1, 0, &down, &up);
  EXPECT_TRUE(down);
  EXPECT_TRUE(up);
  ASSERT_TRUE(wait_sent("hotkey-apply-and-toggle", 1));

  struct Passing {
    const char* what;
    EventType down, up;
    std::int64_t number;
    std::uint64_t flags;
  };
  const Passing passing[] = {
      {"left click", EventType::left_mouse_down, EventType::left_mouse_up, 0, 0},
      {"X1 with extra shift", EventType::other_mouse_down, EventType::other_mouse_up, 3,
       kCtrl | kShift},
      {"X1 without ctrl", EventType::other_mouse_down, EventType::other_mouse_up, 3, 0},
      {"button number 5", EventType::other_mouse_down, EventType::other_mouse_up, 5, kCtrl},
  };
  for (const auto& p : passing) {
    SCOPED_TRACE(p.what);
    click(p.down, p.up, p.number, p.flags, &down, &up);
    EXPECT_FALSE(down);
    EXPECT_FALSE(up);
  }
  click(EventType::other_mouse_down, EventType::other_mouse_up, 3, kCtrl, &down, &up);
  EXPECT_TRUE(down && up);
  ASSERT_TRUE(wait_sent("hotkey-record-new", 1));
  settle_mouse();
  EXPECT_EQ(sent("hotkey-apply-and-toggle").size(), 1u);
  EXPECT_EQ(sent("hotkey-record-new").size(), 1u);
}

TEST_F(ListenerTest, ALeftPressFiresAfter400msUnlessReleasedOrMovedMoreThan6Points) {
  bind(hotkeys("F8", "CTRL+F8", "MOUSE_LEFT", "F2"));
  // Quick click: passes on, fires nothing.
  EXPECT_FALSE(inject(EventType::left_mouse_down, 100, 100));
  EXPECT_FALSE(inject(EventType::left_mouse_up, 100, 100));
  settle_mouse();  // the release reaches the listener's worker before the long press ends
  pass_long_press();
  settle_mouse();
  EXPECT_TRUE(sent("hotkey-record-new").empty());

  struct Case {
    double dx;
    std::size_t fired_after;
  };
  const Case cases[] = {{7, 0}, {-7, 0}, {6, 1}, {-6, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    EXPECT_FALSE(inject(EventType::left_mouse_down, 100, 100));
    inject(EventType::left_mouse_dragged, 100 + c.dx, 100 - c.dx);
    settle_mouse();
    pass_long_press();
    if (c.fired_after > 0) {
      ASSERT_TRUE(wait_sent("hotkey-record-new", c.fired_after));
    }
    settle_mouse();
    EXPECT_EQ(sent("hotkey-record-new").size(), c.fired_after);
    EXPECT_FALSE(inject(EventType::left_mouse_up, 100, 100));
  }
}

TEST_F(ListenerTest, OnlyTheLatestLeftPressCanFire) {
  bind(hotkeys("F8", "CTRL+F8", "MOUSE_LEFT", "F2"));
  inject(EventType::left_mouse_down, 5, 5);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  clock->advance(100ms);
  inject(EventType::left_mouse_up, 5, 5);
  clock->advance(200ms);
  inject(EventType::left_mouse_down, 5, 5);  // 300 ms after the first
  ASSERT_TRUE(clock->wait_for_waiters(2));
  clock->advance(100ms);  // the first press's 400 ms are over
  settle_mouse();
  EXPECT_TRUE(sent("hotkey-record-new").empty());
  clock->advance(300ms);
  ASSERT_TRUE(wait_sent("hotkey-record-new", 1));
}

// Outside capture mode the check at the hold time fires a press still held as far as the
// events go, unless the desktop already says the button is up: its release is on the way.
TEST_F(ListenerTest, ALeftPressTheDesktopSaysIsReleasedDoesNotFireBeforeItsReleaseArrives) {
  bind(hotkeys("F8", "CTRL+F8", "MOUSE_LEFT", "F2"));
  auto stamped = [&](EventType type, std::int64_t at) {
    platform::InputEvent e;
    e.type = type;
    e.location = {100, 100};
    e.timestamp = at;
    return sim->inject(e).get().swallowed;
  };
  struct Case {
    std::optional<bool> desktop_says_down;
    std::size_t fired;
  };
  const Case cases[] = {{false, 0}, {true, 1}, {std::nullopt, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop_says_down ? (*c.desktop_says_down ? "down" : "up") : "unknown");
    sim->set_mouse_button_down(platform::mouse_button::left, c.desktop_says_down);
    const std::int64_t t0 = clock->now().time_since_epoch().count() + 1;
    EXPECT_FALSE(stamped(EventType::left_mouse_down, t0));
    settle_mouse();
    pass_long_press(500ms);
    if (c.fired > 0) {
      ASSERT_TRUE(wait_sent("hotkey-record-new", c.fired));
    }
    settle_mouse();
    EXPECT_EQ(sent("hotkey-record-new").size(), c.fired);
    // The release, made 100 ms after the press, arrives only now.
    EXPECT_FALSE(stamped(EventType::left_mouse_up, t0 + std::chrono::nanoseconds(100ms).count()));
    settle_mouse();
    EXPECT_EQ(sent("hotkey-record-new").size(), c.fired);
  }
  sim->set_mouse_button_down(platform::mouse_button::left, std::nullopt);
}

// The listener may learn of a release long after it happened (its stream lags on a loaded
// desktop); the events' own times decide whether the left button was held.
TEST_F(ListenerTest, ALateReleaseStampedEarlyIsAClickAndOneStampedLateProvesTheHold) {
  bind(hotkeys("F8", "CTRL+F8", "MOUSE_LEFT", "F2"));
  service->set_hotkey_capture_mode(*ctx, true);
  auto at_offset = [&](EventType type, std::chrono::milliseconds after, std::int64_t pressed_at) {
    platform::InputEvent e;
    e.type = type;
    e.location = {10, 10};
    e.timestamp = pressed_at + std::chrono::nanoseconds(after).count();
    return sim->inject(e).get().swallowed;
  };
  const std::int64_t t0 = clock->now().time_since_epoch().count() + 1;
  EXPECT_TRUE(at_offset(EventType::left_mouse_down, 0ms, t0));
  pass_long_press(500ms);  // the hold time is over before the release arrives
  settle_mouse();
  EXPECT_TRUE(at_offset(EventType::left_mouse_up, 20ms, t0));  // released 20 ms after the press
  settle_mouse();
  EXPECT_TRUE(sent("hotkey-capture-input").empty());

  // A real hold: reported once, when the events show it, whenever they arrive.
  const std::int64_t t1 = clock->now().time_since_epoch().count();
  EXPECT_TRUE(at_offset(EventType::left_mouse_down, 0ms, t1));
  pass_long_press(500ms);
  EXPECT_TRUE(at_offset(EventType::left_mouse_up, 450ms, t1));
  ASSERT_TRUE(wait_sent("hotkey-capture-input", 1));
  EXPECT_EQ(sent("hotkey-capture-input")[0].payload["hotkey"], "MOUSE_LEFT");

  // A drag inside the 6-point box stamped after the hold time proves it too.
  const std::int64_t t2 = clock->now().time_since_epoch().count();
  EXPECT_TRUE(at_offset(EventType::left_mouse_down, 0ms, t2));
  platform::InputEvent drag;
  drag.type = EventType::left_mouse_dragged;
  drag.location = {13, 13};
  drag.timestamp = t2 + std::chrono::nanoseconds(410ms).count();
  sim->inject(drag).get();
  ASSERT_TRUE(wait_sent("hotkey-capture-input", 2));
  EXPECT_TRUE(at_offset(EventType::left_mouse_up, 900ms, t2));
  pass_long_press();
  settle_mouse();
  EXPECT_EQ(sent("hotkey-capture-input").size(), 2u);
  service->set_hotkey_capture_mode(*ctx, false);
}

TEST_F(ListenerTest, StoppingTheServiceEndsItsThreadsAndEveryHotkey) {
  bind(hotkeys("F8", "CTRL+F8", "MOUSE_LEFT", "MOUSE_RIGHT"));
  service->set_hotkey_capture_mode(*ctx, true);
  inject(EventType::left_mouse_down, 5, 5);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  service->stop();  // joins the long press, whose wait ends at once
  EXPECT_EQ(clock->waiters(), 0u);
  EXPECT_FALSE(service->capture_mode_enabled());
  for (const auto& t : sim->tap_infos()) EXPECT_FALSE(t.alive);
  clock->advance(400ms);
  // The shortcut facility still holds the handlers; a press reaches nothing.
  app->shortcuts().press("F8");
  app->shortcuts().release("F8");
  service->wait_for_keyboard_actions();
  EXPECT_FALSE(inject(EventType::right_mouse_down, 5, 5, 1));
  settle_mouse();
  EXPECT_TRUE(sent("hotkey-record-new").empty());
  EXPECT_TRUE(sent("hotkey-capture-input").empty());
  EXPECT_TRUE(sent("hotkey-apply-and-toggle").empty());
  // A stopped service starts no listener again.
  auto errors =
      service->register_hotkeys_with_config(*ctx, hotkeys("MOUSE_X1", "CTRL+F8", "F9", "F2"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, "Mouse hotkey listener stopped");
}

TEST_F(ListenerTest, CaptureModeReportsEveryPressAndSwallowsEveryButton) {
  bind(hotkeys("MOUSE_X2", "CTRL+F8", "F9", "F2"));
  service->set_hotkey_capture_mode(*ctx, true);
  bool down = false, up = false;
  click(EventType::right_mouse_down, EventType::right_mouse_up, 1, kCtrl, &down, &up);
  EXPECT_TRUE(down && up);
  ASSERT_TRUE(wait_sent("hotkey-capture-input", 1));
  auto captured = sent("hotkey-capture-input");
  EXPECT_EQ(captured[0].payload.dump(), R"({"hotkey":"CTRL+MOUSE_RIGHT"})");
  EXPECT_EQ(captured[0].op, framework::fake::Op::WindowEmit);

  // A quick left click reaches nothing and reports nothing; a bound button only reports.
  click(EventType::left_mouse_down, EventType::left_mouse_up, 0, 0, &down, &up);
  EXPECT_TRUE(down && up);
  click(EventType::other_mouse_down, EventType::other_mouse_up, 4, 0);
  ASSERT_TRUE(wait_sent("hotkey-capture-input", 2));
  // A keyboard hotkey is reported with its text and runs nothing.
  app->shortcuts().press("ctrl+f8");
  service->wait_for_keyboard_actions();
  pass_long_press();
  settle_mouse();
  captured = sent("hotkey-capture-input");
  ASSERT_EQ(captured.size(), 3u);
  EXPECT_EQ(captured[1].payload["hotkey"], "MOUSE_X2");
  EXPECT_EQ(captured[2].payload["hotkey"], "CTRL+F8");
  EXPECT_TRUE(sent("hotkey-apply-and-toggle").empty());
  EXPECT_TRUE(sent("status-changed").empty());

  service->set_hotkey_capture_mode(*ctx, false);
  click(EventType::left_mouse_down, EventType::left_mouse_up, 0, 0, &down, &up);
  EXPECT_FALSE(down || up);
}

TEST_F(ListenerTest, CaptureModeWithoutInputMonitoringReportsAndStillCapturesKeys) {
  sim->set_permission(platform::Permission::input_monitoring, false);
  service->register_hotkeys(*ctx);
  service->set_hotkey_capture_mode(*ctx, true);
  ASSERT_EQ(sent("hotkey-register-failed").size(), 1u);
  EXPECT_EQ(sent("hotkey-register-failed")[0].payload.dump(),
            R"({"hotkey":"MOUSE_HOTKEY_CAPTURE","reason":"INPUT_MONITORING_PERMISSION_DENIED"})");
  app->shortcuts().press("F8");
  service->wait_for_keyboard_actions();
  ASSERT_EQ(sent("hotkey-capture-input").size(), 1u);
  EXPECT_EQ(sent("hotkey-capture-input")[0].payload["hotkey"], "F8");
  EXPECT_TRUE(sent("hotkey-apply-and-toggle").empty());
}

TEST_F(ListenerTest, CaptureModeEndsByItselfAfterItsLimitAndWhenTheMainWindowGoes) {
  service->capture_mode().set_timing(300ms, 5ms);
  service->set_hotkey_capture_mode(*ctx, true);
  EXPECT_TRUE(service->capture_mode_enabled());
  EXPECT_TRUE(eventually([&] { return !service->capture_mode_enabled(); }, 2000ms));
  EXPECT_FALSE(inject(EventType::left_mouse_down, 1, 1));
  inject(EventType::left_mouse_up, 1, 1);

  service->capture_mode().set_timing(60s, 5ms);
  service->set_hotkey_capture_mode(*ctx, true);
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(service->capture_mode_enabled());
  app->remove_window("new");
  EXPECT_TRUE(eventually([&] { return !service->capture_mode_enabled(); }, 2000ms));
}

TEST_F(ListenerTest, ATapTheSystemTakesAwayIsInstalledAgain) {
  bind(hotkeys("MOUSE_RIGHT", "CTRL+F8", "F9", "F2"));
  ASSERT_TRUE(sim->wait_for_running_taps(1));
  sim->disable_taps(EventType::tap_disabled_by_timeout);
  ASSERT_TRUE(eventually([&] { return service->mouse_listener().tap_installs() == 2; }));
  ASSERT_TRUE(sim->wait_for_running_taps(1));
  EXPECT_TRUE(inject(EventType::right_mouse_down, 1, 1, 1));
  EXPECT_TRUE(inject(EventType::right_mouse_up, 1, 1, 1));
  ASSERT_TRUE(wait_sent("hotkey-apply-and-toggle", 1));
  EXPECT_EQ(service->mouse_listener().status().state, MouseListenerState::Running);
  std::size_t alive = 0;
  for (const auto& t : sim->tap_infos()) alive += t.alive;
  EXPECT_EQ(alive, 1u);
  bool logged = false;
  for (auto& line : log.json_lines())
    logged = logged || line["fields"].value("event", "") == "mouse_listener_lost";
  EXPECT_TRUE(logged);
}

TEST_F(ListenerTest, ATapThatCannotBeInstalledAgainTurnsTheListenerFailed) {
  bind(hotkeys("MOUSE_RIGHT", "CTRL+F8", "F9", "F2"));
  ASSERT_TRUE(sim->wait_for_running_taps(1));
  sim->fail_always(platform::sim::Call::create_event_tap);
  sim->disable_taps(EventType::tap_disabled_by_user_input);
  ASSERT_TRUE(eventually(
      [&] { return service->mouse_listener().status().state == MouseListenerState::Failed; }));
  const std::string message = "Mouse hotkey listener lost: Failed to install mouse hotkey listener";
  EXPECT_EQ(service->mouse_listener().status().message, message);
  // The next pass that needs the listener reports it.
  auto errors =
      service->register_hotkeys_with_config(*ctx, hotkeys("MOUSE_RIGHT", "CTRL+F8", "F9", "F2"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, message);
}

TEST_F(ListenerTest, AListenerThatComesUpAfterItsStartTimedOutNeverRunsBesideTheNextOne) {
  service = std::make_unique<hotkey::HotkeyService>(
      hotkey::HotkeyService::Options{.listener_start_timeout = 50ms});
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> starts{0};
  service->mouse_listener().set_before_tap_hook([&] {
    if (starts.fetch_add(1) != 0) return;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  });

  auto errors =
      service->register_hotkeys_with_config(*ctx, hotkeys("MOUSE_RIGHT", "CTRL+F8", "F9", "F2"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, "Timed out while starting mouse hotkey listener");
  EXPECT_EQ(service->mouse_listener().status().state, MouseListenerState::NotStarted);

  // A new attempt, given the time a loaded machine may need, succeeds.
  service->mouse_listener().set_start_timeout(10s);
  bind(hotkeys("MOUSE_RIGHT", "CTRL+F8", "F9", "F2"));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(inject(EventType::right_mouse_down, 1, 1, 1));
  inject(EventType::right_mouse_up, 1, 1, 1);
  ASSERT_TRUE(wait_sent("hotkey-apply-and-toggle", 1));
  settle_mouse();
  EXPECT_EQ(sent("hotkey-apply-and-toggle").size(), 1u);
  // Stopping joins every thread the listener started, the late one too: by then it has done
  // all it would ever do, and it installed no tap of its own.
  service->stop();
  EXPECT_EQ(service->mouse_listener().tap_installs(), 1u);
  EXPECT_EQ(sim->tap_infos().size(), 1u);
}

}  // namespace
}  // namespace hotkey_test
