// The global input hook: which tap events become messages, and the tap thread's start, stop,
// failures and fall-backs on the simulated desktop.
#include "recording/hook.h"

#include <unistd.h>

#include "recording_fixture.h"

namespace recording {
namespace {

using namespace recording::testing;
using platform::EventType;
using platform::InputEvent;

InputEvent ev(EventType t) {
  InputEvent e;
  e.type = t;
  e.location = {10.5, 20};
  return e;
}

TEST(HookMessageFromEvent, WhatEachTapEventBecomes) {
  const std::uint32_t own = 777;
  auto msg = [&](InputEvent e) { return hook_message_from_event(e, own, 5); };

  auto down = msg(ev(EventType::left_mouse_down));
  ASSERT_TRUE(down && std::holds_alternative<MouseDown>(*down));
  EXPECT_EQ(std::get<MouseDown>(*down).button, "left");
  EXPECT_EQ(std::get<MouseDown>(*down).x, 10.5);

  struct Other {
    std::int64_t number;
    std::string button;
  };
  for (const auto& [number, button] :
       {Other{1, "right"}, Other{2, "middle"}, Other{3, "x1"}, Other{4, "x2"}, Other{9, "left"}}) {
    auto e = ev(EventType::other_mouse_up);
    e.button_number = number;
    auto m = msg(e);
    ASSERT_TRUE(m && std::holds_alternative<MouseUp>(*m));
    EXPECT_EQ(std::get<MouseUp>(*m).button, button) << number;
  }

  EXPECT_FALSE(msg(ev(EventType::mouse_moved)));        // a move without motion
  EXPECT_TRUE(msg(ev(EventType::left_mouse_dragged)));  // a drag whatever its deltas
  auto moved = ev(EventType::mouse_moved);
  moved.delta_x = 0x1'0000'0003;  // kept to its low 32 bits
  moved.delta_y = -2;
  auto mm = msg(moved);
  ASSERT_TRUE(mm && std::holds_alternative<MouseMove>(*mm));
  EXPECT_EQ(std::get<MouseMove>(*mm).dx, 3);
  EXPECT_EQ(std::get<MouseMove>(*mm).dy, -2);

  auto k = ev(EventType::key_down);
  k.keycode = 100;  // F8 is recorded: only the configured hotkeys are dropped, later
  k.flags = platform::event_flags::shift | platform::event_flags::command;
  k.target_pid = 42;
  auto km = msg(k);
  ASSERT_TRUE(km && std::holds_alternative<Key>(*km));
  EXPECT_EQ(std::get<Key>(*km).pid, 42u);
  EXPECT_EQ(std::get<Key>(*km).modifiers, (RecordedModifiers{false, false, true, true}));

  auto repeat = k;
  repeat.autorepeat = 1;
  EXPECT_FALSE(msg(repeat));
  auto own_key = k;
  own_key.target_pid = own;
  EXPECT_FALSE(msg(own_key));
  auto big = k;
  big.keycode = 0x10000;
  EXPECT_FALSE(msg(big));
  EXPECT_FALSE(msg(ev(EventType::scroll_wheel)));  // no turn at all
  auto wheel = ev(EventType::scroll_wheel);
  wheel.delta_y = -1;
  wheel.delta_x = 2;
  ASSERT_TRUE(msg(wheel) && std::holds_alternative<MouseWheel>(*msg(wheel)));
  EXPECT_EQ(std::get<MouseWheel>(*msg(wheel)).dy, -1);
  EXPECT_EQ(std::get<MouseWheel>(*msg(wheel)).dx, 2);
  // A key without a virtual key code is kept when the desktop says what it typed.
  auto accented = big;
  accented.keysym = 0xe9;
  accented.native_keycode = 11;
  ASSERT_TRUE(msg(accented));
  EXPECT_EQ(std::get<Key>(*msg(accented)).keycode, kNoKeycode);
  EXPECT_EQ(std::get<Key>(*msg(accented)).keysym, 0xe9u);
  EXPECT_EQ(std::get<Key>(*msg(accented)).native_keycode, 11u);
  auto src = k;
  src.target_pid = 0;
  src.source_pid = 55;
  EXPECT_EQ(std::get<Key>(*msg(src)).pid, 55u);
}

class Hook : public ::testing::Test {
 protected:
  std::shared_ptr<SimPlatform> sim = std::make_shared<SimPlatform>();
};

TEST_F(Hook, InstalledFirstThenInputThenStoppedAndClosed) {
  auto [tx, rx] = HookChannel::make();
  auto hook = start_global_hook(sim, std::move(tx));
  ASSERT_TRUE(hook) << hook.error();
  ASSERT_EQ(sim->tap_infos().size(), 1u);
  EXPECT_EQ(sim->tap_infos()[0].spec.mode, platform::TapMode::listen_only);
  auto e = ev(EventType::key_down);
  e.keycode = 0;
  sim->inject(e).wait();
  (*hook)->stop();
  (*hook)->stop();  // harmless
  auto first = rx.recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<Installed>(*first));
  EXPECT_TRUE(std::holds_alternative<Key>(*rx.recv()));
  EXPECT_TRUE(std::holds_alternative<Stopped>(*rx.recv()));
  EXPECT_FALSE(rx.recv());
}

TEST_F(Hook, RefusedSessionLocationFallsBackToHid) {
  sim->refuse_tap_location(platform::TapLocation::session);
  auto [tx, rx] = HookChannel::make();
  ::testing::internal::CaptureStderr();
  auto hook = start_global_hook(sim, std::move(tx));
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(hook);
  EXPECT_NE(err.find("location=hid"), std::string::npos) << err;
  EXPECT_EQ(sim->tap_infos().back().spec.location, platform::TapLocation::hid);
}

TEST_F(Hook, FailuresToStart) {
  {
    sim->refuse_tap_location(platform::TapLocation::session);
    sim->refuse_tap_location(platform::TapLocation::hid);
    auto [tx, rx] = HookChannel::make();
    EXPECT_EQ(start_global_hook(sim, std::move(tx)).error(), kHookFailed);
    auto m = rx.recv();
    ASSERT_TRUE(m && std::holds_alternative<HookError>(*m));
    EXPECT_FALSE(rx.recv());  // closed
    sim->refuse_tap_location(platform::TapLocation::session, false);
    sim->refuse_tap_location(platform::TapLocation::hid, false);
  }
  {
    sim->fail_call(platform::sim::Call::attach_event_tap);
    auto [tx, rx] = HookChannel::make();
    EXPECT_EQ(start_global_hook(sim, std::move(tx)).error(), kHookFailed);
  }
  {
    sim->set_permission(platform::Permission::input_monitoring, false);
    auto [tx, rx] = HookChannel::make();
    EXPECT_EQ(start_global_hook(sim, std::move(tx)).error(), kInputMonitoringDenied);
    EXPECT_FALSE(rx.recv());
    EXPECT_EQ(sim->request_count(platform::Permission::input_monitoring), 1u);
  }
}

// A desktop whose taps take for ever to come up.
class StuckTaps final : public platform::EventTaps {
 public:
  std::expected<std::unique_ptr<platform::EventTap>, platform::TapError> create_event_tap(
      const platform::TapSpec&, platform::TapCallback) override {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return std::unexpected(platform::TapError::refused);
  }
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

class StuckPlatform final : public platform::Platform {
 public:
  explicit StuckPlatform(std::shared_ptr<SimPlatform> s) : sim(std::move(s)) {}
  std::string_view name() const override { return "stuck"; }
  platform::CapabilityReport capabilities() override { return sim->capabilities(); }
  platform::EventPoster& events() override { return sim->events(); }
  platform::Displays& displays() override { return sim->displays(); }
  platform::WindowList& windows() override { return sim->windows(); }
  platform::Activation& activation() override { return sim->activation(); }
  platform::ScreenCapture& capture() override { return sim->capture(); }
  platform::EventTaps& taps() override { return stuck; }
  platform::Permissions& permissions() override { return sim->permissions(); }
  platform::Clock& clock() override { return sim->clock(); }
  platform::SystemTools& tools() override { return sim->tools(); }
  std::shared_ptr<SimPlatform> sim;
  StuckTaps stuck;
};

TEST_F(Hook, ATapThatNeverReportsFailsTheStartInsteadOfHangingIt) {
  auto stuck = std::make_shared<StuckPlatform>(sim);
  auto [tx, rx] = HookChannel::make();
  auto hook = start_global_hook(stuck, std::move(tx), {std::chrono::milliseconds(100)});
  EXPECT_EQ(hook.error(), kHookFailed);
  {
    std::lock_guard lock(stuck->stuck.mu);
    stuck->stuck.released = true;
  }
  stuck->stuck.cv.notify_all();
  EXPECT_TRUE(eventually([&] { return stuck.use_count() == 1; }));  // the thread let go
}

TEST(DiagnoseKeyboardHook, UnsupportedHere) {
  EXPECT_EQ(diagnose_keyboard_hook(std::nullopt).error(), "unsupported");
  EXPECT_EQ(diagnose_keyboard_hook(5).error(), "unsupported");
}

}  // namespace
}  // namespace recording
