// The hotkeys on a real X server: keyboard shortcuts through key grabs, whatever Num Lock
// says; a shortcut another client holds; mouse bindings swallowed before the window under
// the pointer sees them, while left clicks still reach it.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <filesystem>
#include <optional>

#include "framework/fake/fake_app.h"
#include "hotkey/service.h"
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
      service->stop();
      shortcuts->unregister_all();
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

  // Whether another client may grab `button` with any modifiers now (nobody holds a grab of
  // it with some modifiers).
  static bool button_free(unsigned button) {
    auto probe = platform::x11::Connection::open("");
    if (!probe) return false;
    platform::x11::ErrorTrap trap(probe->get());
    XGrabButton(probe->get(), button, AnyModifier, probe->root(), False, ButtonPressMask,
                GrabModeAsync, GrabModeAsync, None, None);
    auto e = trap.sync();
    if (!e) {
      XUngrabButton(probe->get(), button, AnyModifier, probe->root());
      XSync(probe->get(), False);
    }
    return !e.has_value();
  }

  // Waits until the listener's grab of `button` is in place: another client's grab of it is
  // then refused.
  bool wait_for_button_grab(unsigned button) {
    return eventually([&] { return !button_free(button); });
  }

  // The X buttons (1, 2, 3, 8, 9) that another client cannot grab now.
  static std::vector<unsigned> held_buttons() {
    std::vector<unsigned> out;
    for (unsigned b : {1u, 2u, 3u, 8u, 9u})
      if (!button_free(b)) out.push_back(b);
    return out;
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
  std::unique_ptr<hotkey::HotkeyService> service = std::make_unique<hotkey::HotkeyService>();
};

TEST_F(HotkeyX11, F8ReachesStartStopWithNumLockOnAndOff) {
  service->register_hotkeys(*ctx);
  ASSERT_TRUE(service->take_hotkey_register_failures().empty());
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

  service->register_hotkeys(*ctx);
  auto failures = service->take_hotkey_register_failures();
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
  auto errors = service->register_hotkeys_with_config(*ctx, {"MOUSE_RIGHT", "CTRL+F8", "F9", "F2"});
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

// The listener grabs only what it needs, so other programs keep every other button: every
// button while the hotkey editor captures, the bound buttons otherwise, none without mouse
// bindings.
TEST_F(HotkeyX11, TheListenerHoldsOnlyTheButtonsItNeeds) {
  using Held = std::vector<unsigned>;
  service->set_hotkey_capture_mode(*ctx, true);
  ASSERT_TRUE(eventually([&] { return held_buttons() == Held{1, 2, 3, 8, 9}; }));
  service->set_hotkey_capture_mode(*ctx, false);
  EXPECT_TRUE(eventually([&] { return held_buttons().empty(); })) << held_buttons().size();

  auto errors = service->register_hotkeys_with_config(
      *ctx, {"MOUSE_RIGHT", "CTRL+F8", "CTRL+MOUSE_X2", "F2"});
  ASSERT_TRUE(errors.empty()) << errors.front().reason;
  EXPECT_TRUE(eventually([&] { return held_buttons() == Held{3, 9}; }));
  // Capturing again takes every button for its while, then gives back all but the bound ones.
  service->set_hotkey_capture_mode(*ctx, true);
  EXPECT_TRUE(eventually([&] { return held_buttons() == Held{1, 2, 3, 8, 9}; }));
  service->set_hotkey_capture_mode(*ctx, false);
  EXPECT_TRUE(eventually([&] { return held_buttons() == Held{3, 9}; }));

  shortcuts->unregister_all();
  errors = service->register_hotkeys_with_config(*ctx, {"F8", "CTRL+F8", "F9", "F2"});
  ASSERT_TRUE(errors.empty()) << errors.front().reason;
  EXPECT_TRUE(eventually([&] { return held_buttons().empty(); }));
  EXPECT_EQ(service->mouse_listener().status().state, hotkey::MouseListenerState::Running);
}

// A button another program holds cannot be bound, and says which button it is; the listener
// keeps running, and once that program has gone the same binding works.
TEST_F(HotkeyX11, AButtonAnotherClientHoldsIsNamedAndCanBeBoundOnceItHasGone) {
  std::optional<platform::x11::Connection> other;
  {
    auto opened = platform::x11::Connection::open("");
    ASSERT_TRUE(opened);
    other.emplace(std::move(*opened));
  }
  XGrabButton(other->get(), 8, AnyModifier, other->root(), False, ButtonPressMask, GrabModeAsync,
              GrabModeAsync, None, None);
  XSync(other->get(), False);

  const hotkey::HotkeyConfig wanted{"F8", "CTRL+F8", "MOUSE_X1", "MOUSE_RIGHT"};
  auto errors = service->register_hotkeys_with_config(*ctx, wanted);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].hotkey, "MOUSE_X1");
  EXPECT_EQ(errors[0].reason,
            "Failed to register record hotkey: the mouse button MOUSE_X1 is already taken by "
            "another program");
  EXPECT_EQ(service->mouse_listener().status().state, hotkey::MouseListenerState::Running);
  // The other binding is in place.
  EXPECT_FALSE(button_free(3));

  other.reset();  // the other program ends
  shortcuts->unregister_all();
  errors = service->register_hotkeys_with_config(*ctx, wanted);
  ASSERT_TRUE(errors.empty()) << errors.front().reason;
  ASSERT_TRUE(wait_for_button_grab(8));
  click(100, 100, EventType::other_mouse_down, EventType::other_mouse_up,
        platform::mouse_button::x1);
  EXPECT_TRUE(eventually([&] { return sent("hotkey-record-new") == 1; }));
}

}  // namespace
}  // namespace x11test
