// Global input through the X11 back end: listen-only taps, active taps that swallow a
// button, and keyboard shortcut grabs.
#include "x11_fixture.h"

#include <X11/keysym.h>

#include <atomic>
#include <mutex>

#include "platform/x11/connection.h"
#include "platform/x11/hotkeys.h"

namespace x11test {
namespace {

using platform::EventType;
using platform::mask_of;
namespace flags = platform::event_flags;

// A tap running on a thread of its own, collecting what its callback sees.
class RunningTap {
 public:
  RunningTap(platform::EventTaps& taps, platform::TapSpec spec,
             std::function<platform::TapVerdict(const platform::InputEvent&)> verdict = {}) {
    auto created = taps.create_event_tap(spec, [this, verdict](const platform::InputEvent& e) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(e);
      }
      return verdict ? verdict(e) : platform::TapVerdict::pass;
    });
    if (!created) {
      error_ = created.error();
      return;
    }
    tap_ = std::move(*created);
    stopper_ = tap_->stopper();
    thread_ = std::thread([this] {
      if (!tap_->attach()) return;
      tap_->set_enabled(true);
      running_ = true;
      tap_->run();
      returned_ = true;
    });
    eventually([&] { return running_.load(); });
    // RECORD needs a moment after enabling before it delivers.
    std::this_thread::sleep_for(100ms);
  }

  ~RunningTap() { stop(); }

  void stop() {
    if (stopper_) stopper_->stop();
    if (thread_.joinable()) thread_.join();
  }

  bool ok() const { return tap_ != nullptr; }
  std::optional<platform::TapError> error() const { return error_; }
  bool returned() const { return returned_; }

  std::vector<platform::InputEvent> seen(EventType type) {
    std::lock_guard lock(mutex_);
    std::vector<platform::InputEvent> out;
    for (auto& e : seen_)
      if (e.type == type) out.push_back(e);
    return out;
  }

 private:
  std::unique_ptr<platform::EventTap> tap_;
  std::shared_ptr<platform::TapStopper> stopper_;
  std::optional<platform::TapError> error_;
  std::thread thread_;
  std::atomic<bool> running_{false}, returned_{false};
  std::mutex mutex_;
  std::vector<platform::InputEvent> seen_;
};

class TapTest : public X11Test {};

TEST_F(TapTest, ListenOnlyTapSeesPostedClicksAndKeysWithPositionsAndModifiers) {
  auto t = start_target({.geometry = "400x300+100+100"});
  const platform::Rect b = client_area(t->window());
  RunningTap tap(plat().taps(), {platform::TapLocation::session, platform::TapMode::listen_only,
                                 mask_of(EventType::left_mouse_down, EventType::left_mouse_up,
                                         EventType::right_mouse_down, EventType::key_down,
                                         EventType::key_up, EventType::mouse_moved)});
  ASSERT_TRUE(tap.ok());

  click(b.x + 20, b.y + 30, EventType::left_mouse_down, EventType::left_mouse_up,
        platform::mouse_button::left, flags::shift);
  tap_key(platform::keycode::k, flags::control);
  ASSERT_TRUE(eventually([&] {
    for (auto& e : tap.seen(EventType::key_up))
      if (e.keycode == platform::keycode::k) return true;
    return false;
  }));

  auto downs = tap.seen(EventType::left_mouse_down);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].location, (platform::Point{b.x + 20, b.y + 30}));
  EXPECT_EQ(downs[0].flags & flags::shift, flags::shift);
  EXPECT_EQ(downs[0].button_number, 0);
  EXPECT_EQ(downs[0].click_state, 1);
  EXPECT_EQ(downs[0].target_pid, t->pid());
  EXPECT_EQ(tap.seen(EventType::left_mouse_up).size(), 1u);
  EXPECT_TRUE(tap.seen(EventType::right_mouse_down).empty());

  std::vector<platform::InputEvent> k_downs;
  for (auto& e : tap.seen(EventType::key_down))
    if (e.keycode == platform::keycode::k) k_downs.push_back(e);
  ASSERT_EQ(k_downs.size(), 1u);
  EXPECT_EQ(k_downs[0].flags & flags::control, flags::control);
  EXPECT_EQ(k_downs[0].autorepeat, 0);
  EXPECT_EQ(k_downs[0].target_pid, t->pid());  // the window with the focus
  // The control key itself is seen too, with its own code.
  bool control_seen = false;
  for (auto& e : tap.seen(EventType::key_down))
    control_seen |= e.keycode == platform::keycode::control;
  EXPECT_TRUE(control_seen);

  // Observing takes nothing away from the window.
  EXPECT_TRUE(t->wait_for("button_press"));
  EXPECT_TRUE(t->wait_for("key_press", 2));

  tap.stop();
  EXPECT_TRUE(tap.returned());
}

TEST_F(TapTest, MotionAndDragsCarryDeltas) {
  RunningTap tap(plat().taps(), {platform::TapLocation::session, platform::TapMode::listen_only,
                                 mask_of(EventType::mouse_moved, EventType::left_mouse_dragged)});
  ASSERT_TRUE(tap.ok());
  platform::MouseEvent m;
  m.location = {500, 500};
  ASSERT_TRUE(plat().events().post_mouse_event(m));
  m.location = {510, 495};
  ASSERT_TRUE(plat().events().post_mouse_event(m));
  m.type = EventType::left_mouse_down;
  ASSERT_TRUE(plat().events().post_mouse_event(m));
  m.type = EventType::left_mouse_dragged;
  m.location = {530, 495};
  ASSERT_TRUE(plat().events().post_mouse_event(m));
  m.type = EventType::left_mouse_up;
  ASSERT_TRUE(plat().events().post_mouse_event(m));
  ASSERT_TRUE(eventually([&] { return !tap.seen(EventType::left_mouse_dragged).empty(); }));
  auto moves = tap.seen(EventType::mouse_moved);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().location, (platform::Point{510, 495}));
  EXPECT_EQ(moves.back().delta_x, 10);
  EXPECT_EQ(moves.back().delta_y, -5);
  auto drags = tap.seen(EventType::left_mouse_dragged);
  EXPECT_EQ(drags.back().location, (platform::Point{530, 495}));
  EXPECT_EQ(drags.back().delta_x, 20);
}

TEST_F(TapTest, ActiveTapSwallowsAButtonAndPassesTheRest) {
  auto t = start_target({.geometry = "400x300+100+100"});
  const platform::Rect b = client_area(t->window());
  std::atomic<bool> swallow{true};
  RunningTap tap(plat().taps(),
                 {platform::TapLocation::session, platform::TapMode::active,
                  mask_of(EventType::right_mouse_down, EventType::right_mouse_up,
                          EventType::other_mouse_down, EventType::other_mouse_up)},
                 [&](const platform::InputEvent& e) {
                   return e.type == EventType::right_mouse_down && swallow
                              ? platform::TapVerdict::swallow
                              : platform::TapVerdict::pass;
                 });
  ASSERT_TRUE(tap.ok());
  t->clear_log();

  click(b.x + 50, b.y + 60, EventType::right_mouse_down, EventType::right_mouse_up,
        platform::mouse_button::right);
  click(b.x + 51, b.y + 61, EventType::left_mouse_down, EventType::left_mouse_up);
  ASSERT_TRUE(t->wait_for("button_release"));
  // The tap saw the right click; the window got only the left one.
  ASSERT_TRUE(eventually([&] { return tap.seen(EventType::right_mouse_up).size() == 1; }));
  EXPECT_EQ(tap.seen(EventType::right_mouse_down)[0].location,
            (platform::Point{b.x + 50, b.y + 60}));
  for (auto& l : t->lines()) EXPECT_NE(l.get("button"), "3") << l.raw;

  // A press the callback lets pass reaches the window, and so does a middle click.
  swallow = false;
  t->clear_log();
  click(b.x + 52, b.y + 62, EventType::right_mouse_down, EventType::right_mouse_up,
        platform::mouse_button::right);
  click(b.x + 53, b.y + 63, EventType::other_mouse_down, EventType::other_mouse_up,
        platform::mouse_button::center);
  ASSERT_TRUE(t->wait_for("button_release", 2));
  auto presses = t->events("button_press");
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].num("button"), 3);
  EXPECT_EQ(presses[0].num("x"), 52);
  EXPECT_EQ(presses[1].num("button"), 2);

  // Once stopped, nothing is grabbed any more.
  tap.stop();
  swallow = true;
  t->clear_log();
  click(b.x + 54, b.y + 64, EventType::right_mouse_down, EventType::right_mouse_up,
        platform::mouse_button::right);
  ASSERT_TRUE(t->wait_for("button_release"));
}

TEST_F(TapTest, ActiveTapOnTheLeftButtonReplaysWhatItPasses) {
  auto t = start_target({.geometry = "400x300+100+100"});
  const platform::Rect b = client_area(t->window());
  // Presses in the right half are swallowed, the others pass.
  RunningTap tap(plat().taps(),
                 {platform::TapLocation::session, platform::TapMode::active,
                  mask_of(EventType::left_mouse_down, EventType::left_mouse_up)},
                 [&](const platform::InputEvent& e) {
                   return e.type == EventType::left_mouse_down && e.location.x > b.x + 200
                              ? platform::TapVerdict::swallow
                              : platform::TapVerdict::pass;
                 });
  ASSERT_TRUE(tap.ok());
  t->clear_log();
  click(b.x + 300, b.y + 10, EventType::left_mouse_down, EventType::left_mouse_up);
  click(b.x + 10, b.y + 20, EventType::left_mouse_down, EventType::left_mouse_up);
  ASSERT_TRUE(t->wait_for("button_release"));
  ASSERT_TRUE(eventually([&] { return tap.seen(EventType::left_mouse_up).size() == 2; }));
  auto presses = t->events("button_press");
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].num("x"), 10);
  EXPECT_EQ(presses[0].num("y"), 20);
  EXPECT_EQ(t->events("button_release").size(), 1u);
}

TEST_F(TapTest, ClicksThroughAClickThroughWindowBelongToTheWindowBelow) {
  auto below = start_target({.title = "Below", .geometry = "400x300+100+100"});
  Target overlay({.title = "Overlay",
                  .wm_class = "PavroOverlay",
                  .geometry = "600x500+50+50",
                  .click_through = true});
  ASSERT_TRUE(overlay.wait_for("ready"));
  const platform::Rect b = client_area(below->window());
  RunningTap tap(plat().taps(), {platform::TapLocation::session, platform::TapMode::listen_only,
                                 mask_of(EventType::left_mouse_down)});
  ASSERT_TRUE(tap.ok());
  below->clear_log();
  click(b.x + 40, b.y + 50, EventType::left_mouse_down, EventType::left_mouse_up);
  ASSERT_TRUE(below->wait_for("button_press"));
  ASSERT_TRUE(eventually([&] { return tap.seen(EventType::left_mouse_down).size() == 1; }));
  EXPECT_EQ(tap.seen(EventType::left_mouse_down)[0].target_pid, below->pid());
  EXPECT_TRUE(overlay.events("button_press").empty());
}

TEST_F(TapTest, ActiveTapIsRefusedWhenAnotherProgramHoldsTheButton) {
  auto other = platform::x11::Connection::open("");
  ASSERT_TRUE(other);
  XGrabButton(other->get(), 3, AnyModifier, other->root(), False, ButtonPressMask, GrabModeAsync,
              GrabModeAsync, None, None);
  XSync(other->get(), False);
  RunningTap tap(plat().taps(), {platform::TapLocation::session, platform::TapMode::active,
                                 mask_of(EventType::right_mouse_down, EventType::right_mouse_up)});
  EXPECT_FALSE(tap.ok());
  EXPECT_EQ(tap.error(), platform::TapError::refused);
}

TEST_F(TapTest, TapStoppedBeforeRunReturnsAtOnce) {
  auto tap = plat().taps().create_event_tap(
      {platform::TapLocation::hid, platform::TapMode::listen_only, mask_of(EventType::key_down)},
      [](const platform::InputEvent&) { return platform::TapVerdict::pass; });
  ASSERT_TRUE(tap);
  auto stopper = (*tap)->stopper();
  stopper->stop();
  ASSERT_TRUE((*tap)->attach());
  (*tap)->set_enabled(true);
  (*tap)->run();  // returns at once
  tap->reset();
  stopper->stop();  // after the tap is gone: nothing happens
}

class HotkeyTest : public X11Test {
 protected:
  void set_num_lock(bool on) {
    auto ctx = plat().thread_context();
    ASSERT_TRUE(ctx);
    auto& poster = *(*ctx)->poster;
    const bool is_on = poster.modifier_state() & poster.modifier_bits().num_lock;
    if (is_on != on) {
      ASSERT_TRUE(poster.key_tap(XK_Num_Lock, 0));
    }
    ASSERT_TRUE(eventually([&] {
      return static_cast<bool>(poster.modifier_state() & poster.modifier_bits().num_lock) == on;
    }));
  }

  void TearDown() override {
    if (platform_) set_num_lock(false);
    X11Test::TearDown();
  }
};

TEST_F(HotkeyTest, GrabFiresWithAndWithoutNumLockAndOnlyWithItsModifiers) {
  std::mutex mutex;
  std::vector<platform::x11::HotkeyEvent> fired;
  auto grabber = plat().hotkey_grabber([&](const platform::x11::HotkeyEvent& e) {
    std::lock_guard lock(mutex);
    fired.push_back(e);
  });
  ASSERT_TRUE(grabber);
  auto f5 = (*grabber)->grab(XK_F5, 0);
  auto ctrl_f7 = (*grabber)->grab(XK_F7, flags::control);
  ASSERT_TRUE(f5) << f5.error().message;
  ASSERT_TRUE(ctrl_f7) << ctrl_f7.error().message;
  auto count = [&] {
    std::lock_guard lock(mutex);
    return fired.size();
  };

  set_num_lock(true);
  tap_key(platform::keycode::f5);
  ASSERT_TRUE(eventually([&] { return count() == 2; }));
  tap_key(platform::keycode::f7);  // without Control: not this shortcut
  tap_key(platform::keycode::f7, flags::control);
  ASSERT_TRUE(eventually([&] { return count() == 4; }));
  set_num_lock(false);
  tap_key(platform::keycode::f5);
  ASSERT_TRUE(eventually([&] { return count() == 6; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired[0].id, *f5);
    EXPECT_TRUE(fired[0].pressed);
    EXPECT_FALSE(fired[1].pressed);
    EXPECT_EQ(fired[2].id, *ctrl_f7);
    EXPECT_EQ(fired[2].flags & flags::control, flags::control);
    EXPECT_EQ(fired[4].id, *f5);
  }

  // Released shortcuts no longer fire; the key reaches the focused window again.
  (*grabber)->ungrab(*f5);
  tap_key(platform::keycode::f5);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count(), 6u);
}

TEST_F(HotkeyTest, ShortcutHeldByAnotherProgramIsAFailure) {
  auto other = platform::x11::Connection::open("");
  ASSERT_TRUE(other);
  const KeyCode f6 = XKeysymToKeycode(other->get(), XK_F6);
  // The other program grabbed it with Num Lock only: one of our variants collides.
  XGrabKey(other->get(), f6, Mod2Mask, other->root(), False, GrabModeAsync, GrabModeAsync);
  XSync(other->get(), False);

  auto grabber = plat().hotkey_grabber([](const platform::x11::HotkeyEvent&) {});
  ASSERT_TRUE(grabber);
  auto r = (*grabber)->grab(XK_F6, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().error_code, BadAccess);
  // Nothing half-grabbed stays behind: once the other program lets go, the grab succeeds.
  XUngrabKey(other->get(), f6, Mod2Mask, other->root());
  XSync(other->get(), False);
  EXPECT_TRUE((*grabber)->grab(XK_F6, 0).has_value());
}

}  // namespace
}  // namespace x11test
