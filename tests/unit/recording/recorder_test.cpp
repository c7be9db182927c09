// The recorder on the simulated desktop: a scripted input session gives the expected result
// and trace events; stops, failures, bounds and the busy rules.
#include "recording/recorder_manager.h"

#include <unistd.h>

#include "logger/testing.h"
#include "recording/replay.h"
#include "recording_fixture.h"

namespace recording {
namespace {

using namespace recording::testing;
using platform::EventType;
using platform::InputEvent;
namespace flags = platform::event_flags;

InputEvent mouse(EventType type, double x, double y, std::int64_t pid = 0) {
  InputEvent e;
  e.type = type;
  e.location = {x, y};
  e.target_pid = pid;
  return e;
}

InputEvent key(EventType type, std::int64_t code, std::uint64_t fl = 0, std::int64_t pid = 0) {
  InputEvent e;
  e.type = type;
  e.keycode = code;
  e.flags = fl;
  e.target_pid = pid;
  return e;
}

class Recorder : public ::testing::Test {
 protected:
  Recorder() {
    sim->add_window({.number = 7,
                     .pid = 4242,
                     .owner = "Editor",
                     .title = "a.txt",
                     .frame = {100, 100, 800, 600}});
    env.platform = sim;
    env.read_hotkeys = [] { return pavro::config::HotkeyConfig{}; };  // F8, CTRL+F8, F9, F2
  }

  // Moves the clock to `ms` after the start, then passes the event through the taps.
  void at(std::uint64_t ms, const InputEvent& e) {
    clock->set_time(t0 + std::chrono::milliseconds(ms));
    sim->inject(e).wait();
  }

  // The scripted session: a click over the window, Shift+1, F8, a key typed into this
  // process, a move that did not move.
  void play_session() {
    const auto own = static_cast<std::int64_t>(::getpid());
    at(10, mouse(EventType::left_mouse_down, 150.5, 120.25, 4242));
    at(20, mouse(EventType::left_mouse_up, 150.5, 120.25, 4242));
    at(30, key(EventType::key_down, 56, flags::shift, 4242));
    at(31, key(EventType::key_down, 18, flags::shift, 4242));
    at(32, key(EventType::key_up, 18, flags::shift, 4242));
    at(33, key(EventType::key_up, 56, 0, 4242));
    at(40, key(EventType::key_down, 100, 0, 4242));
    at(41, key(EventType::key_up, 100, 0, 4242));
    at(50, key(EventType::key_down, 0, 0, own));
    at(60, mouse(EventType::mouse_moved, 151, 121));
  }

  testsupport::TempDir tmp;
  framework::fake::FakeApp app{tmp.path()};
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(SimClock::Mode::manual);
  std::shared_ptr<SimPlatform> sim = std::make_shared<SimPlatform>(clock);
  platform::Instant t0 = clock->now();
  RecorderEnvironment env;
};

TEST_F(Recorder, ScriptedSessionRecordsWindowRelativeClicksAndKeysButNotHotkeysOrOwnInput) {
  logger::testing::LineCapture log(logger::testing::LineCapture::Scope::Process);
  RecorderManager m(env);
  auto session = m.start_recording_macos(app, {});
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->status, "recording");
  EXPECT_TRUE(m.is_busy());
  play_session();
  auto result = m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(m.is_busy());

  std::vector<std::string> types;
  for (const auto& e : result->events) types.push_back(e.event_type);
  EXPECT_EQ(types, (std::vector<std::string>{"mouse.down", "mouse.click", "key.down", "key.down",
                                             "key.up", "key.up"}));
  EXPECT_EQ(result->events_count, 6u);
  EXPECT_EQ(result->hook_keyboard_events, 6u);  // F8 counted, the own-process key never sent
  EXPECT_EQ(result->hook_mouse_events, 2u);     // the motionless move never sent
  EXPECT_EQ(result->stop_reason, "user_stop");

  const auto& down = result->events[0];
  EXPECT_EQ(down.button, "left");
  EXPECT_EQ(down.time_ms, 10u);
  EXPECT_EQ(down.coords, (RecordedCoords{50.5, 20.25, 150.5, 120.25}));
  EXPECT_EQ((*down.data)["coord_space"], "window_rect");
  EXPECT_EQ((*down.data)["window_hwnd"], 7);
  EXPECT_EQ((*down.data)["window_pid"], 4242);
  EXPECT_EQ((*down.data)["window_exe"], "Editor");

  EXPECT_EQ(result->events[2].code, "ShiftLeft");
  EXPECT_EQ(result->events[3].code, "Digit1");
  EXPECT_EQ(result->events[3].key, "!");
  EXPECT_EQ(result->events[3].text, "!");
  EXPECT_TRUE(result->events[3].modifiers->shift);

  // The pages get the start, each stored event but moves, and the result.
  std::vector<std::string> names;
  for (auto& t : ui_traces(app)) names.push_back(t["event"]);
  std::vector<std::string> want = {"recording.start"};
  want.insert(want.end(), 6, "recording.event");
  want.push_back("recording.result");
  EXPECT_EQ(names, want);
  EXPECT_EQ(ui_traces(app, "recording.event")[3]["payload"]["event"]["key"], "!");
  const auto res = ui_traces(app, "recording.result")[0]["payload"];
  EXPECT_EQ(res["events_count"], 6);
  EXPECT_EQ(res["keyboard_hook_seen"], true);

  // The log never holds what was typed.
  for (const auto& line : log.lines())
    if (line.find("recording.event") != std::string::npos) {
      EXPECT_EQ(line.find("Digit1"), std::string::npos) << line;
      EXPECT_EQ(line.find("\"!\""), std::string::npos) << line;
      EXPECT_NE(line.find("event_type"), std::string::npos) << line;
    }
}

TEST_F(Recorder, ToolbarStopDropsTheMouseEventsOfItsLast150Ms) {
  RecorderManager m(env);
  ASSERT_TRUE(m.start_recording_macos(app, {}));
  play_session();
  clock->set_time(t0 + std::chrono::milliseconds(120));
  auto result =
      m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, "toolbar");
  ASSERT_TRUE(result);
  std::vector<std::string> types;
  for (const auto& e : result->events) types.push_back(e.event_type);
  EXPECT_EQ(types, (std::vector<std::string>{"key.down", "key.down", "key.up", "key.up"}));
  EXPECT_EQ(result->duration_ms, 120u);
}

TEST_F(Recorder, ToolbarCutKeepsEventsBeforeTheCutPoint) {
  RecorderManager m(env);
  ASSERT_TRUE(m.start_recording_macos(app, {}));
  at(999, mouse(EventType::left_mouse_down, 150, 150, 4242));
  at(1000, mouse(EventType::left_mouse_up, 150, 150, 4242));
  at(1100, key(EventType::key_down, 0, 0, 4242));
  clock->set_time(t0 + std::chrono::milliseconds(1150));
  auto result =
      m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, "toolbar");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->events.size(), 2u);
  EXPECT_EQ(result->events[0].event_type, "mouse.down");
  EXPECT_EQ(result->events[1].event_type, "key.down");
}

TEST_F(Recorder, RebindingTheHotkeysRecordsF8AndF9AndDropsTheNewBindings) {
  env.read_hotkeys = [] {
    pavro::config::HotkeyConfig h;
    h.start_stop = "F6";
    h.record_new = "ctrl+f7";
    h.panic_stop = "CTRL+F8";
    return h;
  };
  RecorderManager m(env);
  ASSERT_TRUE(m.start_recording_macos(app, {}));
  at(1, key(EventType::key_down, 100, 0, 4242));              // F8: recorded now
  at(2, key(EventType::key_down, 101, 0, 4242));              // F9: recorded now
  at(3, key(EventType::key_down, 97, 0, 4242));               // F6: start/stop
  at(4, key(EventType::key_down, 98, flags::control, 4242));  // Ctrl+F7: record
  at(5, key(EventType::key_down, 97, flags::shift, 4242));    // Shift+F6: not the hotkey
  auto result = m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {});
  ASSERT_TRUE(result);
  std::vector<std::string> codes;
  for (const auto& e : result->events) codes.push_back(e.code.value_or("?"));
  EXPECT_EQ(codes, (std::vector<std::string>{"F8", "F9", "F6"}));
}

TEST_F(Recorder, ClickOnOwnWindowIsCountedButNotKept) {
  RecorderManager m(env);
  ASSERT_TRUE(m.start_recording_macos(app, {}));
  at(1, mouse(EventType::left_mouse_down, 5, 5, ::getpid()));
  auto result = m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->events.empty());
  EXPECT_EQ(result->hook_mouse_events, 1u);
}

TEST_F(Recorder, SystemDisablingTheTapEndsTheRecordingAsFailedKeepingItsEvents) {
  RecorderManager m(env);
  ASSERT_TRUE(m.start_recording_macos(app, {}));
  at(1, key(EventType::key_down, 0, 0, 4242));
  sim->disable_taps(EventType::tap_disabled_by_timeout);
  ASSERT_TRUE(eventually([&] { return !ui_traces(app, "recording.result").empty(); }));
  EXPECT_FALSE(m.is_busy());
  const auto res = ui_traces(app, "recording.result");
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0]["payload"]["status"], "failed");
  EXPECT_EQ(res[0]["payload"]["stop_reason"], "hook_failed");
  EXPECT_EQ(res[0]["payload"]["error_code"], "recording_hook_disabled");
  EXPECT_EQ(res[0]["payload"]["events_count"], 1);
  EXPECT_EQ(m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {}).error(),
            "recording not active");
}

TEST_F(Recorder, PastItsBoundTheRecordingStopsTakingInputAndKeepsWhatItHas) {
  env.limits.max_events = 3;
  RecorderManager m(env);
  ASSERT_TRUE(m.start_recording_macos(app, {}));
  for (int i = 0; i < 5; ++i) at(i + 1, key(EventType::key_down, i, 0, 4242));
  ASSERT_TRUE(eventually([&] { return !sim->tap_infos().back().running; }));
  EXPECT_TRUE(m.is_busy());
  auto result = m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->events_count, 3u);
  EXPECT_EQ(result->stop_reason, "event_limit");
  EXPECT_EQ(ui_traces(app, "recording.limit_reached").size(), 1u);
}

TEST_F(Recorder, StartAndStopRefusals) {
  RecorderManager m(env);
  EXPECT_EQ(m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {}).error(),
            "recording not active");
  EXPECT_EQ(m.push_event(app, {"key.down", "t", 1}).error(), "recording not active");

  sim->set_permission(platform::Permission::input_monitoring, false);
  EXPECT_EQ(m.start_recording_macos(app, {}).error(), "INPUT_MONITORING_PERMISSION_DENIED");
  EXPECT_FALSE(m.is_busy());
  sim->set_request_grants(platform::Permission::input_monitoring, true);
  auto first = m.start_recording_macos(app, {.window_label = "new", .target_hwnd = 9});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->target_hwnd, 9u);
  EXPECT_EQ(m.start_recording_macos(app, {}).error(), "recording already active");
  EXPECT_TRUE(m.push_event(app, {"key.down", "t", 1}));  // accepted and discarded
  auto r = m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->events.empty());
  EXPECT_EQ(m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {}).error(),
            "recording not active");
  auto second = m.start_recording_macos(app, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->run_id, first->run_id + 1);
  (void)m.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {});
}

TEST_F(Recorder, ShutdownEndsARunningRecordingWithItsResultAndItsConsumer) {
  RecorderManager m(env);
  ASSERT_TRUE(m.start_recording_macos(app, {}));
  at(10, mouse(EventType::left_mouse_down, 150.5, 120.25, 4242));
  m.shutdown(app);
  EXPECT_FALSE(m.is_busy());
  const auto results = ui_traces(app, "recording.result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["payload"]["stop_reason"], "app_exit");
}

TEST_F(Recorder, EndingForExitKeepsEveryEventPointerMotionIncludedBeforeItIsReported) {
  std::vector<RecordingResult> kept;
  std::size_t traces_when_kept = 0;
  env.keep_result = [&](const RecordingSession& session, const RecordingResult& result) {
    EXPECT_EQ(session.session_id, result.session_id);
    EXPECT_TRUE(session.events.empty());
    traces_when_kept = ui_traces(app, "recording.result").size();
    kept.push_back(result);
  };
  RecorderManager m(env);
  ASSERT_TRUE(m.start_recording_macos(app, {}));
  at(10, mouse(EventType::left_mouse_down, 150, 120, 4242));
  for (int i = 1; i <= 5; ++i)
    at(10 + 10 * i, mouse(EventType::left_mouse_dragged, 150 + 10 * i, 120, 4242));
  at(70, mouse(EventType::left_mouse_up, 200, 120, 4242));
  at(80, key(EventType::key_down, 0, 0, 4242));
  at(90, key(EventType::key_up, 0, 0, 4242));

  EXPECT_TRUE(m.end_recording_for_exit(app));
  EXPECT_FALSE(m.is_busy());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(traces_when_kept, 0u);  // stored before anyone hears of the end
  const RecordingResult& r = kept[0];
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(r.stop_reason, "app_exit");
  EXPECT_EQ(r.events_count, r.events.size());
  EXPECT_EQ(r.events.size(), 9u);
  EXPECT_EQ(std::count_if(r.events.begin(), r.events.end(),
                          [](const RecordedEvent& e) { return e.event_type == "mouse.move"; }),
            5);
  EXPECT_FALSE(m.end_recording_for_exit(app));  // nothing runs any more
}

TEST_F(Recorder, ARunningReplayKeepsTheRecorderFromStarting) {
  auto script = std::make_shared<ToolScript>();
  env.replay.make_executor = scripted_executors(script, sim);
  RecorderManager m(env);
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "loop"};
  req.events.push_back({"key.down", "t", 0, {}, {}, "a", "KeyA"});
  req.events.push_back({"key.up", "t", 20, {}, {}, "a", "KeyA"});
  auto run = m.start_replay(app, req);
  ASSERT_TRUE(run);
  EXPECT_EQ(m.start_recording_macos(app, {}).error(), "recording already active");
  EXPECT_EQ(m.start_replay(app, req).error(), "recording already active");
  EXPECT_TRUE(sim->tap_infos().empty());  // no tap saw the replay's own input
  ASSERT_TRUE(m.stop_replay());
  ASSERT_TRUE(eventually([&] { return !m.is_busy(); }));
  EXPECT_EQ(m.stop_replay().error(), "replay not active");
}

}  // namespace
}  // namespace recording
