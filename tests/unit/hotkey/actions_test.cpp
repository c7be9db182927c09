// What each hotkey does: the events, the panic stop, the main window.
#include <sstream>

#include "hotkey/actions.h"
#include "hotkey_fixture.h"

namespace hotkey_test {
namespace {

using hotkey::HotkeyAction;

class ActionsTest : public HotkeyTest {
 protected:
  void SetUp() override {
    settings.behavior.strategy = {"fixed_interval", {{"intervalMs", 20}}};
    HotkeyTest::SetUp();
    hotkey::register_hotkeys(*ctx);
  }
  void press(const std::string& text) {
    app->shortcuts().press(text);
    app->shortcuts().release(text);
    hotkey::wait_for_keyboard_actions();
  }
  std::vector<nlohmann::json> log_events(std::string_view event) {
    std::vector<nlohmann::json> out;
    for (auto& line : log.json_lines())
      if (line["fields"].value("event", "") == event) out.push_back(line);
    return out;
  }
};

TEST_F(ActionsTest, StartStopAndRecordNewGoThroughTheMainWindowOrElseTheApplication) {
  press("F8");
  press("F9");
  auto toggles = sent("hotkey-apply-and-toggle");
  auto records = sent("hotkey-record-new");
  ASSERT_EQ(toggles.size(), 1u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(toggles[0].op, framework::fake::Op::WindowEmit);
  EXPECT_EQ(toggles[0].label, "new");
  EXPECT_EQ(records[0].payload.dump(), R"({"needs_apply":false,"target_window":"new"})");

  app->remove_window("new");
  press("F8");
  toggles = sent("hotkey-apply-and-toggle");
  ASSERT_EQ(toggles.size(), 2u);
  EXPECT_EQ(toggles[1].op, framework::fake::Op::Emit);
  EXPECT_EQ(toggles[1].payload.dump(), R"({"needs_apply":true,"target_window":"new"})");
}

TEST_F(ActionsTest, PanicStopsTheClickRunAndAnnouncesIdleWithTheReason) {
  clock->set_mode(SimClock::Mode::auto_advance);
  ASSERT_EQ(ctx->controller.start(), click_controller::ClickStatus::Running);
  const auto run_id = ctx->controller.current_run_id();
  ASSERT_NE(run_id, 0u);

  ::testing::internal::CaptureStdout();
  press("CTRL+F8");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Panic hotkey triggered (CTRL+F8), requested immediate stop\n"),
            std::string::npos);
  EXPECT_EQ(ctx->controller.status(), click_controller::ClickStatus::Idle);
  auto status = sent("status-changed");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].op, framework::fake::Op::Emit);
  EXPECT_EQ(status[0].payload.dump(), R"({"status":"Idle","reason":"panic_hotkey"})");
  auto logged = log_events("panic_triggered");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["fields"]["run_id"], run_id);

  press("CTRL+F8");  // idle now
  EXPECT_EQ(log_events("panic_triggered_idle").size(), 1u);
  ASSERT_EQ(sent("status-changed").size(), 2u);
  EXPECT_EQ(sent("status-changed")[1].payload.dump(),
            R"({"status":"Idle","reason":"panic_hotkey"})");
}

TEST_F(ActionsTest, PanicStillStopsARunWhileCaptureModeIsOn) {
  clock->set_mode(SimClock::Mode::auto_advance);
  hotkey::set_hotkey_capture_mode(*ctx, true);
  press("CTRL+F8");  // idle: only captured
  EXPECT_TRUE(sent("status-changed").empty());
  ASSERT_EQ(ctx->controller.start(), click_controller::ClickStatus::Running);
  press("CTRL+F8");
  EXPECT_EQ(ctx->controller.status(), click_controller::ClickStatus::Idle);
  EXPECT_EQ(sent("status-changed").size(), 1u);
  EXPECT_EQ(sent("hotkey-capture-input").size(), 2u);
}

TEST_F(ActionsTest, ToggleWindowHidesThenShowsAndDoesNothingWhileTheRecorderIsBusy) {
  main_window->set_focused(true);
  press("F2");
  EXPECT_FALSE(main_window->visible());
  EXPECT_TRUE(main_window->skip_taskbar());
  main_window->set_minimized(true);
  main_window->clear_ops();
  press("F2");
  EXPECT_EQ(main_window->ops(), (std::vector<std::string>{"is_visible", "set_skip_taskbar false",
                                                          "unminimize", "show", "set_focus"}));
  EXPECT_TRUE(main_window->visible() && main_window->focused() && !main_window->minimized());

  recorder.lock()->state = recording::Recording{};
  main_window->clear_ops();
  press("F2");
  EXPECT_TRUE(main_window->ops().empty());
  EXPECT_TRUE(main_window->visible());
  recorder.lock()->state = recording::Idle{};
}

TEST_F(ActionsTest, AFailingWindowCountsAsHiddenAndFailingSendsAreOnlyPrinted) {
  main_window->fail("is_visible", "gone");
  press("F2");
  EXPECT_EQ(main_window->ops().back(), "set_focus");

  main_window->fail("emit", "no web view");
  ::testing::internal::CaptureStderr();
  press("F8");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Hotkey trigger (F8) failed to emit: no web view"), std::string::npos);
}

}  // namespace
}  // namespace hotkey_test
