// The hotkeys on a real X server: keyboard shortcuts through key grabs, whatever Num Lock
// says; a shortcut another client holds; mouse bindings swallowed before the window under
// the pointer sees them, while left clicks still reach it.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <filesystem>
#include <optional>

#include "framework/fake/fake_app.h"
#include "hotkey/capture_mode.h"
#include "hotkey/mouse_binding.h"
#include "hotkey/mouse_listener.h"
#include "hotkey/registration.h"
#include "support/temp_dir.h"
#include "x11/platform/x11_fixture.h"

namespace x11test {
namespace {

using platform::EventType;

class HotkeyX11 : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto p = platform::x11::X11Platform::create("");
    ASSERT_TRUE(p) << p.error();
    shared = std::shared_ptr<platform::x11::X11Platform>(std::move(*p));
    scope.emplace(shared);
    ASSERT_FALSE(dir.empty());
    app = std::make_shared<framework::fake::FakeApp>(dir);
    app->add_window("new");
    shortcuts = std::make_shared<framework::PlatformGlobalShortcuts>(shared->hotkeys());
    app->set_global_shortcuts(shortcuts);
    click_controller::ClickController controller(dir / "config.json", pavro::config::AppConfig{},
                                                 click_controller::Environment{.platform = shared});
    ctx.emplace(hotkey::HotkeyContext{app, controller, recording::RecorderManager{}});
  }

  void TearDown() override {
    if (ctx) {
      hotkey::testing::reset_mouse_listener();
      shortcuts->unregister_all();
      hotkey::wait_for_keyboard_actions();
      hotkey::replace_mouse_bindings({});
      hotkey::take_hotkey_register_failures();
      set_num_lock(false);
      ctx.reset();
      app.reset();
      scope.reset();
    }
    X11Test::TearDown();
  }

  void set_num_lock(bool on) {
    auto tc = plat().thread_context();
    ASSERT_TRUE(tc);
    auto& poster = *(*tc)->poster;
    const bool is_on = poster.modifier_state() & poster.modifier_bits().num_lock;
    if (is_on != on) {
      ASSERT_TRUE(poster.key_tap(XK_Num_Lock, 0));
    }
    ASSERT_TRUE(eventually([&] {
      return static_cast<bool>(poster.modifier_state() & poster.modifier_bits().num_lock) == on;
    }));
  }

  // Waits until the listener's grab of `button` is in place: another client's grab of it is
  // then refused.
  bool wait_for_button_grab(unsigned button) {
    auto probe = platform::x11::Connection::open("");
    if (!probe) return false;
    return eventually([&] {
      platform::x11::ErrorTrap trap(probe->get());
      XGrabButton(probe->get(), button, AnyModifier, probe->root(), False, ButtonPressMask,
                  GrabModeAsync, GrabModeAsync, None, None);
      auto e = trap.sync();
      if (!e) {
        XUngrabButton(probe->get(), button, AnyModifier, probe->root());
        XSync(probe->get(), False);
      }
      return e.has_value();
    });
  }

  std::size_t sent(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& c : app->emitted()) n += c.event == event;
    return n;
  }

  std::shared_ptr<platform::x11::X11Platform> shared;
  std::optional<platform::ScopedPlatform> scope;
  testsupport::TempDir temp{"pavro-hotkey-x11"};
  std::filesystem::path dir = temp.path();
  std::shared_ptr<framework::fake::FakeApp> app;
  std::shared_ptr<framework::PlatformGlobalShortcuts> shortcuts;
  std::optional<hotkey::HotkeyContext> ctx;
};

TEST_F(HotkeyX11, F8ReachesStartStopWithNumLockOnAndOff) {
  hotkey::register_hotkeys(*ctx);
  ASSERT_TRUE(hotkey::take_hotkey_register_failures().empty());
  set_num_lock(true);
  tap_key(platform::keycode::f8);
  ASSERT_TRUE(eventually([&] { return sent("hotkey-apply-and-toggle") == 1; }));
  set_num_lock(false);
  tap_key(platform::keycode::f8);
  ASSERT_TRUE(eventually([&] { return sent("hotkey-apply-and-toggle") == 2; }));
  // Ctrl+F8 is panic, not start/stop.
  tap_key(platform::keycode::f8, platform::event_flags::control);
  ASSERT_TRUE(eventually([&] { return sent("status-changed") == 1; }));
  EXPECT_EQ(sent("hotkey-apply-and-toggle"), 2u);
}

TEST_F(HotkeyX11, AShortcutAnotherClientHoldsIsAReportedRegistrationFailure) {
  auto other = platform::x11::Connection::open("");
  ASSERT_TRUE(other);
  const KeyCode f9 = XKeysymToKeycode(other->get(), XK_F9);
  XGrabKey(other->get(), f9, 0, other->root(), False, GrabModeAsync, GrabModeAsync);
  XSync(other->get(), False);

  hotkey::register_hotkeys(*ctx);
  auto failures = hotkey::take_hotkey_register_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].hotkey, "F9");
  EXPECT_EQ(failures[0].reason,
            "Failed to register record hotkey: the shortcut is already taken by another program");
  EXPECT_EQ(sent("hotkey-register-failed"), 1u);
  // The others work.
  tap_key(platform::keycode::f8);
  ASSERT_TRUE(eventually([&] { return sent("hotkey-apply-and-toggle") == 1; }));
  XUngrabKey(other->get(), f9, 0, other->root());
  XSync(other->get(), False);
}

TEST_F(HotkeyX11, ABoundButtonNeverReachesTheWindowWhileLeftClicksDo) {
  auto target = start_target();
  auto entry = entry_of(target->window());
  ASSERT_TRUE(entry);
  const platform::Rect b = bounds_of(*entry);
  const double x = b.x + b.width / 2, y = b.y + b.height / 2;
  auto errors = hotkey::register_hotkeys_with_config(*ctx, {"MOUSE_RIGHT", "CTRL+F8", "F9", "F2"});
  ASSERT_TRUE(errors.empty()) << errors.front().reason;
  ASSERT_TRUE(wait_for_button_grab(3));
  target->clear_log();

  click(x, y, EventType::right_mouse_down, EventType::right_mouse_up,
        platform::mouse_button::right);
  ASSERT_TRUE(eventually([&] { return sent("hotkey-apply-and-toggle") == 1; }));
  click(x, y, EventType::left_mouse_down, EventType::left_mouse_up);
  ASSERT_TRUE(target->wait_for("button_release"));
  std::this_thread::sleep_for(100ms);
  for (const auto& line : target->lines()) {
    if (line.event == "button_press" || line.event == "button_release") {
      EXPECT_EQ(line.num("button"), 1) << line.raw;
    }
  }
  EXPECT_EQ(target->events("button_press").size(), 1u);
  EXPECT_EQ(sent("hotkey-apply-and-toggle"), 1u);
}

}  // namespace
}  // namespace x11test
