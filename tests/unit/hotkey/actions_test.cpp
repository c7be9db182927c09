// What each hotkey does: the events, the panic stop, the main window.
#include <sstream>

#include "hotkey/actions.h"
#include "hotkey_fixture.h"
#include "runtime/flags.h"

namespace hotkey_test {
namespace {

using hotkey::HotkeyAction;

class ActionsTest : public HotkeyTest {
 protected:
  void SetUp() override {
    settings.behavior.strategy = {"fixed_interval", {{"intervalMs", 20}}};
    HotkeyTest::SetUp();
    service->register_hotkeys(*ctx);
  }
  void press(const std::string& text) {
    app->shortcuts().press(text);
    app->shortcuts().release(text);
    service->wait_for_keyboard_actions();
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
  service->set_hotkey_capture_mode(*ctx, true);
  press("CTRL+F8");  // idle: only captured
  EXPECT_TRUE(sent("status-changed").empty());
  ASSERT_EQ(ctx->controller.start(), click_controller::ClickStatus::Running);
  press("CTRL+F8");
  EXPECT_EQ(ctx->controller.status(), click_controller::ClickStatus::Idle);
  EXPECT_EQ(sent("status-changed").size(), 1u);
  EXPECT_EQ(sent("hotkey-capture-input").size(), 2u);
}

// A replay running in the recorder, as start_replay leaves it; answers its stop.
std::shared_ptr<std::stop_source> fake_replay(recording::RecorderManager& recorder) {
  recording::Replaying replaying;
  replaying.run_id = 2000000;
  auto stop = replaying.stop_source;
  recorder.lock()->state = replaying;
  return stop;
}

// The start/stop hotkey ends each kind of run in the back end itself and tells the page,
// which never sees "hotkey-apply-and-toggle" for it; with nothing running the press goes to
// the page, which starts its skill.
TEST_F(ActionsTest, StartStopStopsEachRunningKindHereAndOnlyThenTellsThePage) {
  clock->set_mode(SimClock::Mode::auto_advance);
  struct Case {
    const char* kind;
    std::function<std::function<bool()>()> start;  // answers "has it stopped?"
  };
  const std::vector<Case> cases = {
      {"click",
       [&] {
         EXPECT_EQ(ctx->controller.start(), click_controller::ClickStatus::Running);
         return [&] { return ctx->controller.status() != click_controller::ClickStatus::Running; };
       }},
      {"runtime",
       [&] {
         auto run = std::make_shared<runtime::RunRegistration>(runtime::register_run());
         return [run] { return run->token().stop_requested(); };
       }},
      {"replay",
       [&] {
         auto stop = fake_replay(recorder);
         return [stop] { return stop->stop_requested(); };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    app->clear_calls();
    auto stopped = c.start();
    press("F8");
    EXPECT_TRUE(stopped());
    EXPECT_TRUE(sent("hotkey-apply-and-toggle").empty());
    auto told = sent("run-state");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].payload["reason"], "hotkey");
    EXPECT_EQ(told[0].payload["stopped"], Json::array({c.kind}));
    EXPECT_FALSE(told[0].payload["state"]["clicking"].get<bool>());
    EXPECT_FALSE(told[0].payload["state"]["runtime"].get<bool>());
    EXPECT_EQ(told[0].payload["state"]["recorder"], "Idle");
    recorder.lock()->state = recording::Idle{};
  }
  // Nothing runs (a stopped task still winding down counts as ended): the page starts.
  app->clear_calls();
  press("F8");
  EXPECT_EQ(sent("hotkey-apply-and-toggle").size(), 1u);
  EXPECT_TRUE(sent("run-state").empty());
}

// A recording is not a run the start/stop hotkey ends in the back end: the page stops it, as
// it keeps the recording. Panic ends every kind at once, the recording with its result.
TEST_F(ActionsTest, PanicStopsEveryKindOfRunAndHandsTheRecordingToThePage) {
  recording::Recording live;
  live.session.session_id = "s1";
  live.session.run_id = 1000000;
  live.session.events.push_back(recording::RecordedEvent{.event_type = "key.down", .time_ms = 5});
  live.drained->signal();
  recorder.lock()->state = live;
  press("F8");
  EXPECT_EQ(sent("hotkey-apply-and-toggle").size(), 1u);
  EXPECT_TRUE(recorder.is_busy());

  auto run = runtime::register_run();
  app->clear_calls();
  press("CTRL+F8");
  EXPECT_TRUE(run.token().stop_requested());
  EXPECT_FALSE(recorder.is_busy());
  auto told = sent("run-state");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].payload["reason"], "panic_hotkey");
  EXPECT_EQ(told[0].payload["stopped"], Json::array({"runtime", "recording"}));
  EXPECT_EQ(told[0].payload["recordingResult"]["sessionId"], "s1");
  EXPECT_EQ(told[0].payload["recordingResult"]["stopReason"], "panic_hotkey");
  EXPECT_EQ(told[0].payload["recordingResult"]["events"].size(), 1u);
  EXPECT_EQ(sent("status-changed").size(), 1u);

  auto stop = fake_replay(recorder);
  app->clear_calls();
  press("CTRL+F8");
  EXPECT_TRUE(stop->stop_requested());
  ASSERT_EQ(sent("run-state").size(), 1u);
  EXPECT_EQ(sent("run-state")[0].payload["stopped"], Json::array({"replay"}));
  recorder.lock()->state = recording::Idle{};
}

// Stopping the service still handles every press received before it, even one queued behind
// a slow action, and handles none after it.
TEST_F(ActionsTest, StopStillHandlesThePressesReceivedBeforeItAndNoneAfter) {
  auto& shortcuts = app->shortcuts();
  std::thread stopping;
  {
    // The first start/stop waits for the recorder's lock; the second is queued behind it.
    auto held = recorder.lock();
    for (int i = 0; i < 2; ++i) {
      shortcuts.press("F8");
      shortcuts.release("F8");
    }
    stopping = std::thread([&] { service->stop(); });
    EXPECT_TRUE(eventually([&] { return service->stopped(); }));
  }
  stopping.join();
  EXPECT_EQ(sent("hotkey-apply-and-toggle").size(), 2u);
  shortcuts.press("F8");
  shortcuts.release("F8");
  service->wait_for_keyboard_actions();
  EXPECT_EQ(sent("hotkey-apply-and-toggle").size(), 2u);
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

  // Minimised while shown: the first press brings it back.
  main_window->set_minimized(true);
  main_window->clear_ops();
  press("F2");
  EXPECT_EQ(main_window->ops(),
            (std::vector<std::string>{"is_visible", "is_minimized", "set_skip_taskbar false",
                                      "unminimize", "show", "set_focus"}));
  EXPECT_TRUE(main_window->visible() && !main_window->minimized());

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
