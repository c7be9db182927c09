// Whole replays against a scripted tool set: the tool calls each recording turns into, the
// step reports and the one result.
#include "recording/replay.h"

#include "logger/testing.h"
#include "recording/recorder_manager.h"
#include "recording_fixture.h"

namespace recording {
namespace {

using namespace recording::testing;

class Replay : public ::testing::Test {
 protected:
  Replay() {
    sim->add_window({.number = 5, .pid = 50, .owner = "Editor", .frame = {10, 20, 800, 600}});
  }

  static Json window_data() {
    return Json{{"source", "hook"},       {"coord_space", "window_rect"}, {"window_hwnd", 5},
                {"window_pid", 50},       {"window_exe", "Editor"},       {"window_class", nullptr},
                {"window_title", nullptr}};
  }
  static RecordedEvent mouse(std::string type, std::uint64_t ms, double wx, double wy,
                             std::string button = "left") {
    RecordedEvent e{std::move(type), "t", ms, RecordedCoords{wx, wy, wx + 10, wy + 20}};
    if (e.event_type != "mouse.move") e.button = button;
    e.data = window_data();
    return e;
  }
  static RecordedEvent key(std::string type, std::uint64_t ms, std::string code, std::string k,
                           RecordedModifiers mods = {}) {
    RecordedEvent e{std::move(type), "t", ms};
    e.code = std::move(code);
    e.key = std::move(k);
    e.modifiers = mods;
    e.data = window_data();
    return e;
  }

  void run(RecordingReplayRequest req) {
    MainThreadPump pump(app);
    std::atomic<bool> emitted{false};
    run_recording_replay(app, *sim, options, req, 2000000, stop, emitted);
  }

  // A recorder on the simulated desktop with the scripted tools.
  RecorderManager manager() const {
    RecorderEnvironment env;
    env.platform = sim;
    env.replay = options;
    return RecorderManager(env);
  }
  // A loop (no mode given) of A down, A up and B down over 40 ms.
  static RecordingReplayRequest looping_keys() {
    RecordingReplayRequest req{.session_id = "s", .duration_ms = 40};
    req.events = {key("key.down", 0, "KeyA", "a"), key("key.up", 20, "KeyA", "a"),
                  key("key.down", 30, "KeyB", "b")};
    return req;
  }

  // The tool calls other than waits, as "tool step".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& c : script->actions()) out.push_back(c.tool + " " + c.step.value_or("-"));
    return out;
  }
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (auto& t : ui_traces(app, "recording.replay_step"))
      out.push_back(t["payload"]["event_type"].get<std::string>() + " " +
                    t["payload"]["status"].get<std::string>());
    return out;
  }
  Json result() const {
    auto r = ui_traces(app, "recording.replay_result");
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? Json() : r[0]["payload"];
  }

  testsupport::TempDir tmp;
  framework::fake::FakeApp app{tmp.path()};
  std::shared_ptr<SimPlatform> sim = std::make_shared<SimPlatform>();
  std::shared_ptr<ToolScript> script = std::make_shared<ToolScript>();
  ReplayOptions options{.focus_timeout = std::chrono::milliseconds(2000),
                        .make_executor = scripted_executors(script, sim)};
  std::atomic<bool> stop{false};
};

TEST_F(Replay, DragThroughItsMovesOntoTheMovedWindow) {
  sim->update_window(5, [](platform::sim::SimWindow& w) { w.frame = {110, 220, 800, 600}; });
  RecordingReplayRequest req{.session_id = "rec-1",
                             .target_hwnd = 5,
                             .target_pid = 50,
                             .replay_mode = "fixed",
                             .replay_count = 1};
  req.events = {mouse("mouse.down", 0, 100, 100), mouse("mouse.move", 5, 110, 105),
                mouse("mouse.move", 6, 110, 105), mouse("mouse.move", 7, 130, 120),
                mouse("mouse.click", 9, 130, 120)};
  run(req);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"focus_window replay-focus", "mouse_drag replay-4"}));
  const auto drag = script->actions()[1].args;
  EXPECT_EQ(drag["from_x"], 210);
  EXPECT_EQ(drag["from_y"], 320);
  EXPECT_EQ(drag["to_x"], 240);
  EXPECT_EQ(drag["to_y"], 340);
  EXPECT_EQ(drag["points"], (Json::parse(R"([{"x":220,"y":325},{"x":240,"y":340}])")));
  EXPECT_EQ(drag["button"], "left");
  EXPECT_EQ(drag["window"]["hwnd"], 5);
  EXPECT_EQ(steps(), (std::vector<std::string>{"mouse.down buffered", "mouse.click executed"}));
  EXPECT_EQ(result()["status"], "completed");
  const auto start = ui_traces(app, "recording.replay_start")[0]["payload"];
  EXPECT_EQ(start["events_count"], 5);
  EXPECT_EQ(start["replay_mode"], "fixed");
  EXPECT_EQ(start["window_rect_start"], nullptr);
}

TEST_F(Replay, ModifiersAreHeldAroundShiftClickAndCtrlC) {
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  const RecordedModifiers shift{.shift = true}, ctrl{.ctrl = true};
  req.events = {key("key.down", 0, "ShiftLeft", "Shift", shift),
                mouse("mouse.down", 1, 10, 10),
                mouse("mouse.click", 2, 10, 10),
                key("key.up", 3, "ShiftLeft", "Shift"),
                key("key.down", 4, "ControlLeft", "Control", ctrl),
                key("key.down", 5, "KeyC", "c", ctrl),
                key("key.up", 6, "KeyC", "c", ctrl),
                key("key.up", 7, "ControlLeft", "Control")};
  req.events[5].text = std::nullopt;
  run(req);
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "focus_window replay-focus-0",  // the first event asks once
                         "key_down replay-2-mod-down-shift", "click replay-2",
                         "key_up replay-2-mod-up-shift", "key_down replay-5-mod-down-ctrl",
                         "key_down replay-5", "key_up replay-5-mod-up-ctrl", "key_up replay-6"}));
  const auto click = script->actions()[2].args;
  EXPECT_EQ(click["x"], 20);
  EXPECT_EQ(click["y"], 30);
  EXPECT_EQ(script->actions()[5].args,
            (Json{{"code", "KeyC"}, {"key", "c"}, {"vk_code", nullptr}}));
  EXPECT_EQ(result()["status"], "completed");
}

TEST_F(Replay, FocusFailingTwiceThenSucceedingGoesOnWithTheEvent) {
  int attempts = 0;
  script->answer = [&](const ToolCall& c) {
    if (c.tool == "focus_window" && ++attempts <= 2)
      return tools::ToolResult::fail("ACTIVATE_FAILED", 0);
    if (c.tool == "focus_window")
      return tools::ToolResult::ok(Json{{"hwnd", 5}, {"pid", 50}, {"status", "focused"}}, 0);
    return tools::ToolResult::ok(Json::object(), 0);
  };
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 2};
  req.events = {key("key.down", 0, "KeyA", "a"), key("key.up", 10, "KeyA", "a")};
  run(req);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"focus_window replay-focus-0", "focus_window replay-focus-0",
                                      "focus_window replay-focus-0", "key_down replay-0",
                                      "key_up replay-1", "key_down replay-0", "key_up replay-1"}));
  EXPECT_EQ(steps(), (std::vector<std::string>{"key.down executed", "key.up executed",
                                               "key.down executed", "key.up executed"}));
  EXPECT_EQ(result()["status"], "completed");
}

TEST_F(Replay, LoopRunsUntilStoppedReleasesHeldKeysAndReportsOnce) {
  RecorderManager m = manager();
  const RecordingReplayRequest req = looping_keys();
  MainThreadPump pump(app);
  auto run_id = m.start_replay(app, req);
  ASSERT_TRUE(run_id);
  ASSERT_TRUE(eventually([&] { return script->count("key_down") >= 6; }));  // three passes
  ASSERT_TRUE(m.stop_replay());
  ASSERT_TRUE(eventually([&] { return !m.is_busy(); }));
  EXPECT_EQ(script->count("key_down"), script->count("key_up"));  // nothing left held
  const auto r = result();
  EXPECT_EQ(r["status"], "aborted");
  EXPECT_EQ(r["stop_reason"], "user_stop");
  EXPECT_EQ(r["run_id"], *run_id);
  bool tail = false;
  for (auto& c : script->calls()) tail |= c.step && c.step->starts_with("replay-tail-wait-");
  EXPECT_TRUE(tail);
}

TEST_F(Replay, ShutdownStopsARunningLoopAndReturnsOnceItHasEnded) {
  RecorderManager m = manager();
  const RecordingReplayRequest req = looping_keys();
  MainThreadPump pump(app);
  ASSERT_TRUE(m.start_replay(app, req));
  ASSERT_TRUE(eventually([&] { return script->count("key_down") >= 2; }));
  m.shutdown(app);
  // The run has ended by the time shutdown returns: nothing held, nothing posted after it.
  EXPECT_FALSE(m.is_busy());
  const auto calls = script->calls().size();
  EXPECT_EQ(script->count("key_down"), script->count("key_up"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(script->calls().size(), calls);
  EXPECT_EQ(result()["status"], "aborted");
}

TEST_F(Replay, AFailedStepEndsTheRunAsFailedWithItsCode) {
  logger::testing::LineCapture log;
  script->answer = [](const ToolCall& c) {
    if (c.tool == "type_text" && c.args["text"] == "")
      return tools::ToolResult::fail("INVALID_ARGUMENT", 0);
    return tools::ToolResult::ok(Json::object(), 0);
  };
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 3};
  RecordedEvent typed{"text.input", "t", 2};
  RecordedEvent other{"scroll", "t", 1};
  req.events = {key("key.down", 0, "KeyA", "a"), other, typed, key("key.up", 3, "KeyA", "a")};
  run(req);
  EXPECT_EQ(steps(),
            (std::vector<std::string>{"key.down executed", "scroll skipped", "text.input failed"}));
  EXPECT_EQ(result()["status"], "failed");
  EXPECT_EQ(result()["error_code"], "INVALID_ARGUMENT");
  EXPECT_EQ(script->actions().back().tool, "key_up");  // the held "a" released at the end
  EXPECT_FALSE(script->actions().back().step);
  int failed_lines = 0, summaries = 0, step_traces = 0;
  for (const auto& line : log.lines()) {
    failed_lines += line.find("recording_replay_step_failed") != std::string::npos;
    summaries += line.find("recording_replay_result_summary") != std::string::npos;
    step_traces += line.find("recording.replay_step") != std::string::npos;
  }
  EXPECT_EQ(failed_lines, 1);
  EXPECT_EQ(summaries, 1);
  EXPECT_EQ(step_traces, 1);  // only the failed step reaches the log
}

TEST_F(Replay, SideButtonsAreSkippedNotClickedAsLeft) {
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  req.events = {mouse("mouse.down", 0, 10, 10, "x1"), mouse("mouse.click", 1, 10, 10, "x1")};
  run(req);
  EXPECT_EQ(script->count("click"), 0u);
  EXPECT_EQ(steps(), (std::vector<std::string>{"mouse.down skipped", "mouse.click skipped"}));
  EXPECT_EQ(ui_traces(app, "recording.replay_step")[0]["payload"]["error_code"],
            "side_button_ignored");
  EXPECT_EQ(result()["status"], "completed");
}

TEST_F(Replay, LoneMovesByDeltasOrTowardsTheWindowCentre) {
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  auto still = mouse("mouse.move", 0, 1, 1);
  (*still.data)["delta_x"] = 0;
  (*still.data)["delta_y"] = 0;
  auto moved = mouse("mouse.move", 1, 1, 1);
  (*moved.data)["delta_x"] = 5;
  (*moved.data)["delta_y"] = -3;
  auto near_centre = mouse("mouse.move", 2, 450, 330);
  auto far = mouse("mouse.move", 3, 120, 330);
  req.events = {still, moved, near_centre, far};
  run(req);
  std::vector<Json> moves;
  for (auto& c : script->actions())
    if (c.tool == "mouse_move") moves.push_back(c.args);
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0]["dx"], 5);
  EXPECT_EQ(moves[0]["dy"], -3);
  EXPECT_EQ(moves[1]["dx"], 50);
  EXPECT_EQ(moves[1]["dy"], 30);
  EXPECT_EQ(moves[2]["x"], 130);  // too far from the centre: an absolute move
  EXPECT_EQ(moves[2]["y"], 350);
  EXPECT_TRUE(steps().empty());  // moves are reported only when they fail
}

TEST_F(Replay, TimeSpentInToolCallsIsTakenOffTheNextGap) {
  script->answer = [&](const ToolCall& c) {
    if (c.tool == "key_down") sim->sim_clock()->advance(std::chrono::milliseconds(40));
    return tools::ToolResult::ok(Json::object(), 0);
  };
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  req.events = {key("key.down", 0, "KeyA", "a"), key("key.up", 100, "KeyA", "a")};
  run(req);
  std::uint64_t waited = 0;
  for (auto& c : script->calls())
    if (c.tool == "wait") waited += c.args["ms"].get<std::uint64_t>();
  EXPECT_EQ(waited, 60u);  // 100 ms recorded, 40 ms of it spent pressing the key
}

TEST_F(Replay, StopBeforeTheInitialFocusEndsWithoutAStart) {
  stop = true;
  run({.session_id = "s", .target_hwnd = 5, .target_pid = 50});
  EXPECT_TRUE(ui_traces(app, "recording.replay_start").empty());
  EXPECT_EQ(result()["status"], "aborted");
  EXPECT_TRUE(script->calls().empty());
}

TEST_F(Replay, TheNamedApplicationWindowTakesTheFocusAndAMissingOneIsIgnored) {
  auto window = app.add_window("new");
  run({.session_id = "s", .window_label = "new"});
  EXPECT_EQ(window->is_focused(), true);
  run({.session_id = "s2", .window_label = "gone"});
  EXPECT_EQ(ui_traces(app, "recording.replay_result").size(), 2u);
}

TEST_F(Replay, APointOffEveryDisplayFailsTheRunAndIsNeverPosted) {
  // The real tools on the simulated desktop.
  options.make_executor = [this](std::string sid, std::uint64_t run_id) {
    return std::make_unique<tools::ToolExecutor>(std::move(sid), run_id, sim);
  };
  for (const auto& [x, y] :
       {std::pair{70000.0, 5.0}, {-5000.0, 10.0}, {40000.0, 300.0}, {100.0, 100.0}}) {
    const bool on_display = x == 100.0;
    RecordingReplayRequest req{.session_id = "off", .replay_mode = "fixed", .replay_count = 1};
    RecordedEvent down{"mouse.down", "t", 0, RecordedCoords{std::nullopt, std::nullopt, x, y}};
    down.button = "left";
    RecordedEvent click = down;
    click.event_type = "mouse.click";
    click.time_ms = 1;
    req.events = {down, click};
    app.clear_calls();
    run(req);
    if (on_display) {
      EXPECT_EQ(result()["status"], "completed");
      EXPECT_FALSE(sim->mouse_events().empty());  // the fixture does reach the desktop
    } else {
      EXPECT_EQ(result()["status"], "failed") << x;
      EXPECT_EQ(result()["error_code"], "INVALID_PARAMS") << x;
      EXPECT_TRUE(sim->mouse_events().empty()) << x;
    }
  }
}

TEST_F(Replay, EmptyRecordingCompletesAfterItsStart) {
  run({.session_id = "s"});
  const auto start = ui_traces(app, "recording.replay_start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["payload"]["events_count"], 0);
  EXPECT_EQ(start[0]["payload"]["target_pid"], nullptr);
  EXPECT_EQ(result()["status"], "completed");
  EXPECT_EQ(result()["error_code"], nullptr);
}

}  // namespace
}  // namespace recording
