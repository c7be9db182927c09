// Registration passes, re-binding with rollback, the failure list, and the press latch.
#include "base/text.h"
#include "hotkey_fixture.h"

namespace hotkey_test {
namespace {

using hotkey::HotkeyAction;
using hotkey::RegisterError;

constexpr const char* kTaken = "the shortcut is already taken by another program";

TEST_F(HotkeyTest, StartUpRegistersTheDefaultsWhenTheSettingsCannotBeNormalised) {
  settings.preference.hotkeys = hotkeys("F8", "f8", "F9", "F2");  // a conflict
  make_context();
  service->register_hotkeys(*ctx);
  EXPECT_EQ(app->shortcuts().registered(), (std::vector<std::string>{"F8", "CTRL+F8", "F9", "F2"}));
  EXPECT_TRUE(sent("hotkey-register-failed").empty());
  EXPECT_TRUE(service->take_hotkey_register_failures().empty());
}

TEST_F(HotkeyTest, APassReportsBlankAndRefusedTextsAndRegistersTheRest) {
  app->shortcuts().refuse("F9");
  auto errors = service->register_hotkeys_with_config(*ctx, hotkeys("F8", "  ", "F9", "bogus+F2"));
  EXPECT_EQ(errors,
            (std::vector<RegisterError>{
                {"  ", "panic hotkey cannot be empty", HotkeyAction::Panic},
                {"F9", std::string("Failed to register record hotkey: ") + kTaken,
                 HotkeyAction::RecordNew},
                {"bogus+F2", "Failed to register toggle window hotkey: unknown shortcut key: bogus",
                 HotkeyAction::ToggleWindow},
            }));
  EXPECT_EQ(app->shortcuts().registered(), std::vector<std::string>{"F8"});
  // A pass only answers; reporting is its caller's.
  EXPECT_TRUE(sent("hotkey-register-failed").empty());
}

// A hotkey that types text would take that key from every application: refused before it is
// claimed, whatever the modifiers but Shift; with CTRL, ALT or SUPER, or a key that types
// nothing, it is registered.
TEST_F(HotkeyTest, AKeyThatTypesTextIsRefusedWithoutCtrlAltOrSuper) {
  for (const char* text : {"A", "a", " z ", "SHIFT+A", "7", "SPACE", "ENTER", "TAB"}) {
    SCOPED_TRACE(text);
    auto errors = service->register_hotkeys_with_config(*ctx, hotkeys(text, "CTRL+F8", "F9", "F2"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].hotkey, text);
    EXPECT_EQ(errors[0].reason, "Failed to register start/stop hotkey: " +
                                    std::string(base::trim_unicode_space(text)) +
                                    " types text without CTRL, ALT or SUPER");
    EXPECT_EQ(app->shortcuts().registered(), (std::vector<std::string>{"CTRL+F8", "F9", "F2"}));
    (void)app->shortcuts().unregister_all();
  }
  for (const char* text :
       {"CTRL+A", "ALT+7", "SUPER+SPACE", "CTRL+SHIFT+ENTER", "F8", "UP", "ESC"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(
        service->register_hotkeys_with_config(*ctx, hotkeys(text, "CTRL+F8", "F9", "F2")).empty());
    (void)app->shortcuts().unregister_all();
  }
  // Keys the grammar may name one day: keypad and media keys type nothing and stay allowed.
  for (platform::Keysym key : {0xffb1u /* keypad 1 */, 0xffaau /* keypad * */,
                               0x1008ff12u /* mute */, 0xff50u /* Home */}) {
    EXPECT_FALSE(hotkey::types_text({key, 0})) << std::hex << key;
  }
  EXPECT_TRUE(hotkey::types_text({0x10003b1u /* Greek alpha */, 0}));
  EXPECT_TRUE(hotkey::types_text({0x6c1u /* Cyrillic a */, platform::event_flags::shift}));
}

TEST_F(HotkeyTest, RebindingToAKeyThatTypesTextFailsAndKeepsThePreviousSet) {
  service->register_hotkeys(*ctx);
  const auto previous = hotkey::read_hotkeys_from_controller(*ctx);
  set_live_hotkeys(hotkeys("A", "CTRL+F8", "F9", "F2"));
  auto r = service->rebind_hotkeys(*ctx, previous);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "failed to apply hotkeys: A (Failed to register start/stop hotkey: A types text "
            "without CTRL, ALT or SUPER)");
  EXPECT_EQ(app->shortcuts().registered(), (std::vector<std::string>{"F8", "CTRL+F8", "F9", "F2"}));
}

TEST_F(HotkeyTest, AHeldKeyFiresOnceAndAgainAfterItsRelease) {
  service->register_hotkeys(*ctx);
  auto& keys = app->shortcuts();
  ASSERT_TRUE(keys.press("F8"));
  keys.press("F8");  // auto-repeat while held
  keys.press("F8");
  service->wait_for_keyboard_actions();
  EXPECT_EQ(sent("hotkey-apply-and-toggle").size(), 1u);
  keys.release("F8");
  keys.press("F8");
  service->wait_for_keyboard_actions();
  auto fired = sent("hotkey-apply-and-toggle");
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].payload.dump(), R"({"needs_apply":true,"target_window":"new"})");
}

// Presses and releases are handled off the facility's thread; a release overtaking its press
// would leave the latch set and lose the next press.
TEST_F(HotkeyTest, EveryPressAfterAReleaseFiresEvenWhenTheyComeQuickly) {
  service->register_hotkeys(*ctx);
  auto& keys = app->shortcuts();
  constexpr std::size_t kPresses = 300;
  for (std::size_t i = 0; i < kPresses; ++i) {
    keys.press("F9");
    keys.release("F9");
  }
  service->wait_for_keyboard_actions();
  EXPECT_EQ(sent("hotkey-record-new").size(), kPresses);
}

TEST_F(HotkeyTest, AFailedRebindRestoresThePreviousSetAndNamesTheChangedHotkey) {
  service->register_hotkeys(*ctx);
  const auto previous = hotkey::read_hotkeys_from_controller(*ctx);
  app->shortcuts().refuse("ALT+F4");
  set_live_hotkeys(hotkeys("F8", "CTRL+F8", "F9", "alt+f4"));

  auto r = service->rebind_hotkeys(*ctx, previous);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            std::string("failed to apply hotkeys: ALT+F4 (Failed to register toggle window "
                        "hotkey: ") +
                kTaken + ")");
  EXPECT_EQ(app->shortcuts().registered(), (std::vector<std::string>{"F8", "CTRL+F8", "F9", "F2"}));
  auto reported = service->take_hotkey_register_failures();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].hotkey, "ALT+F4");
  ASSERT_EQ(sent("hotkey-register-failed").size(), 1u);

  // The old toggle-window shortcut works again.
  app->shortcuts().press("F2");
  service->wait_for_keyboard_actions();
  EXPECT_FALSE(main_window->visible());
}

TEST_F(HotkeyTest, ARebindFailsOverAsTheRollbackDoes) {
  service->register_hotkeys(*ctx);
  const auto previous = hotkey::read_hotkeys_from_controller(*ctx);
  set_live_hotkeys(hotkeys("F8", "CTRL+F8", "F9", "F4"));
  app->shortcuts().refuse("F4");
  app->shortcuts().refuse("F2");  // the previous text is refused too now
  auto r = service->rebind_hotkeys(*ctx, previous);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            std::string("failed to apply hotkeys and rollback failed: F2 (Failed to register "
                        "toggle window hotkey: ") +
                kTaken + ")");
  EXPECT_EQ(service->take_hotkey_register_failures().size(), 2u);
}

TEST_F(HotkeyTest, ARebindSucceedsWhenOnlyAnUnchangedHotkeyFails) {
  service->register_hotkeys(*ctx);
  const auto previous = hotkey::read_hotkeys_from_controller(*ctx);
  app->shortcuts().refuse("F9");
  set_live_hotkeys(hotkeys("F7", "CTRL+F8", "F9", "F2"));
  EXPECT_TRUE(service->rebind_hotkeys(*ctx, previous).has_value());
  EXPECT_EQ(app->shortcuts().registered(), (std::vector<std::string>{"F7", "CTRL+F8", "F2"}));
  auto reported = service->take_hotkey_register_failures();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].hotkey, "F9");
}

TEST_F(HotkeyTest, AMouseBindingWithoutInputMonitoringFailsAfterTheKeyboardFailures) {
  sim->set_permission(platform::Permission::input_monitoring, false);
  service->register_hotkeys(*ctx);
  service->take_hotkey_register_failures();
  const auto previous = hotkey::read_hotkeys_from_controller(*ctx);
  app->shortcuts().refuse("F9");
  set_live_hotkeys(hotkeys("F8", "mouse_right", "F9", "F2"));

  auto errors =
      service->register_hotkeys_with_config(*ctx, hotkey::read_hotkeys_from_controller(*ctx));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].action, HotkeyAction::RecordNew);
  EXPECT_EQ(errors[1], (RegisterError{"MOUSE_RIGHT", "INPUT_MONITORING_PERMISSION_DENIED",
                                      HotkeyAction::Panic}));
  EXPECT_TRUE(service->bindings().current().empty());

  app->shortcuts().unregister_all();
  auto r = service->rebind_hotkeys(*ctx, previous);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to apply hotkeys: MOUSE_RIGHT (INPUT_MONITORING_PERMISSION_DENIED)");
  // Asked once; the denial holds for the life of the process.
  EXPECT_EQ(sim->request_count(platform::Permission::input_monitoring), 1u);
}

TEST_F(HotkeyTest, APassWithoutMouseBindingsClearsThem) {
  ASSERT_TRUE(
      service->register_hotkeys_with_config(*ctx, hotkeys("MOUSE_X1", "CTRL+F8", "F9", "F2"))
          .empty());
  EXPECT_FALSE(service->bindings().current().empty());
  app->shortcuts().unregister_all();
  ASSERT_TRUE(
      service->register_hotkeys_with_config(*ctx, hotkeys("F8", "CTRL+F8", "F9", "F2")).empty());
  EXPECT_TRUE(service->bindings().current().empty());
}

TEST_F(HotkeyTest, FailuresStayListedUntilDrainedEvenWhenTheEventCannotBeSent) {
  app->fail(framework::fake::Op::Emit, "no web view");
  service->emit_hotkey_register_failed(*app, "F8", "first");
  app->succeed(framework::fake::Op::Emit);
  service->emit_hotkey_register_failed(*app, "F9", "second");
  auto sent_events = sent("hotkey-register-failed");
  ASSERT_EQ(sent_events.size(), 1u);
  EXPECT_EQ(sent_events[0].payload.dump(), R"({"hotkey":"F9","reason":"second"})");
  auto drained = service->take_hotkey_register_failures();
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].to_json().dump(), R"({"hotkey":"F8","reason":"first"})");
  EXPECT_TRUE(service->take_hotkey_register_failures().empty());
}

// Nothing of a service is process-wide: a second one starts empty, and stopping it leaves the
// first one working.
TEST_F(HotkeyTest, EachServiceKeepsItsOwnBindingsFailuresCaptureModeAndListener) {
  ASSERT_TRUE(
      service->register_hotkeys_with_config(*ctx, hotkeys("MOUSE_X1", "CTRL+F8", "F9", "F2"))
          .empty());
  service->emit_hotkey_register_failed(*app, "F8", "taken");
  service->set_hotkey_capture_mode(*ctx, true);

  hotkey::HotkeyService other;
  EXPECT_TRUE(other.bindings().current().empty());
  EXPECT_TRUE(other.take_hotkey_register_failures().empty());
  EXPECT_FALSE(other.capture_mode_enabled());
  EXPECT_EQ(other.mouse_listener().status().state, hotkey::MouseListenerState::NotStarted);
  other.stop();

  EXPECT_TRUE(service->capture_mode_enabled());
  EXPECT_EQ(service->mouse_listener().status().state, hotkey::MouseListenerState::Running);
  EXPECT_FALSE(service->bindings().current().empty());
  EXPECT_EQ(service->take_hotkey_register_failures().size(), 1u);
  app->shortcuts().press("F9");
  service->wait_for_keyboard_actions();
  ASSERT_EQ(sent("hotkey-capture-input").size(), 1u);
  EXPECT_EQ(sent("hotkey-capture-input")[0].payload["hotkey"], "F9");
}

}  // namespace
}  // namespace hotkey_test
