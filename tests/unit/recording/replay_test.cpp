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
    run_recording_replay(app, *sim, options, req, 2000000, emitted, stop.get_token());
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
  // What reached the desktop, in order: "down 0 @210,320", "move @220,325", "up 0 @240,340",
  // "wheel 0,-2 @11,21", "key+ 0x61", "key- 0x61".
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& p : sim->posted()) {
      char buf[96];
      if (const auto* k = p.key()) {
        std::snprintf(buf, sizeof buf, "key%c 0x%x", k->down ? '+' : '-', k->keysym.value_or(0));
      } else {
        const auto* m = p.mouse();
        using T = platform::EventType;
        const auto at = [&] {
          return std::to_string(static_cast<int>(m->location.x)) + "," +
                 std::to_string(static_cast<int>(m->location.y));
        };
        std::string what;
        switch (m->type) {
          case T::left_mouse_down:
          case T::right_mouse_down:
          case T::other_mouse_down:
            what = "down " + std::to_string(m->button) + " @" + at();
            break;
          case T::left_mouse_up:
          case T::right_mouse_up:
          case T::other_mouse_up:
            what = "up " + std::to_string(m->button) + " @" + at();
            break;
          case T::scroll_wheel:
            what = "wheel " + std::to_string(m->delta_x.value_or(0)) + "," +
                   std::to_string(m->delta_y.value_or(0)) + " @" + at();
            break;
          default:
            what = "move @" + at();
        }
        std::snprintf(buf, sizeof buf, "%s", what.c_str());
      }
      out.push_back(buf);
    }
    return out;
  }
  // When each posted event went out, in milliseconds of the simulated clock from `start`.
  std::vector<std::uint64_t> posted_at(platform::Instant start) const {
    std::vector<std::uint64_t> out;
    for (const auto& p : sim->posted()) out.push_back(platform::whole_millis(p.at - start));
    return out;
  }
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (auto& t : ui_traces(app, "recording.replay_step"))
      out.push_back(t["payload"]["event_type"].get<std::string>() + " " +
                    t["payload"]["status"].get<std::string>());
    return out;
  }
  std::size_t keys(bool down) const {
    std::size_t n = 0;
    for (const auto& k : sim->key_events()) n += k.down == down;
    return n;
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
  std::stop_source stop;
};

TEST_F(Replay, DragThroughItsMovesOntoTheMovedWindow) {
  sim->update_window(5, [](platform::sim::SimWindow& w) { w.frame = {110, 220, 800, 600}; });
  RecordingReplayRequest req{.session_id = "rec-1",
                             .target_hwnd = 5,
                             .target_pid = 50,
                             .replay_mode = "fixed",
                             .replay_count = 1,
                             .duration_ms = 600};
  req.events = {mouse("mouse.down", 100, 100, 100), mouse("mouse.move", 200, 110, 105),
                mouse("mouse.move", 350, 130, 120), mouse("mouse.click", 500, 130, 120)};
  const auto start = sim->clock().now();
  run(req);
  EXPECT_EQ(calls(), (std::vector<std::string>{"focus_window replay-focus"}));
  // Press, path and release each at its own time, where the window is now.
  EXPECT_EQ(posted(), (std::vector<std::string>{"down 0 @210,320", "move @220,325", "move @240,340",
                                                "up 0 @240,340"}));
  EXPECT_EQ(posted_at(start), (std::vector<std::uint64_t>{100, 200, 350, 500}));
  EXPECT_EQ(steps(), (std::vector<std::string>{"mouse.down executed", "mouse.click executed"}));
  EXPECT_EQ(result()["status"], "completed");
  const auto replay_start = ui_traces(app, "recording.replay_start")[0]["payload"];
  EXPECT_EQ(replay_start["events_count"], 4);
  EXPECT_EQ(replay_start["replay_mode"], "fixed");
  EXPECT_EQ(replay_start["window_rect_start"], nullptr);
}

TEST_F(Replay, ModifierKeysStayHeldWhileTheyWereHeld) {
  // Shift held over a click and over three x's (as auto-repeat records them), Ctrl over c:
  // every key goes down and up at its own time, modifiers included.
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  const RecordedModifiers shift{.shift = true}, ctrl{.ctrl = true};
  req.events = {key("key.down", 0, "ShiftLeft", "Shift", shift),
                mouse("mouse.down", 10, 10, 10),
                mouse("mouse.click", 20, 10, 10),
                key("key.down", 30, "KeyX", "X", shift),
                key("key.up", 40, "KeyX", "X", shift),
                key("key.down", 50, "KeyX", "X", shift),
                key("key.up", 60, "KeyX", "X", shift),
                key("key.up", 70, "ShiftLeft", "Shift"),
                key("key.down", 80, "ControlLeft", "Control", ctrl),
                key("key.down", 90, "KeyC", "c", ctrl),
                key("key.up", 100, "KeyC", "c", ctrl),
                key("key.up", 110, "ControlLeft", "Control")};
  run(req);
  EXPECT_EQ(posted(),
            (std::vector<std::string>{"key+ 0xffe1", "down 0 @20,30", "up 0 @20,30", "key+ 0x78",
                                      "key- 0x78", "key+ 0x78", "key- 0x78", "key- 0xffe1",
                                      "key+ 0xffe3", "key+ 0x63", "key- 0x63", "key- 0xffe3"}));
  EXPECT_EQ(result()["status"], "completed");
}

TEST_F(Replay, KeysAreReplayedByTheSymbolTheDesktopRecorded) {
  // "@" typed with AltGr+Q on a German layout, "é" of a French keyboard, Home and a keypad
  // key: the recorded symbol decides, whatever `code` says.
  auto sym_key = [&](std::string type, std::uint64_t ms, std::uint32_t keysym, unsigned x_code,
                     std::optional<std::string> code) {
    auto e = key(std::move(type), ms, code.value_or(""), "");
    e.code = code;
    e.key = std::nullopt;
    (*e.data)["keysym"] = keysym;
    (*e.data)["x_keycode"] = x_code;
    return e;
  };
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  req.events = {sym_key("key.down", 0, 0xfe03, 108, "AltRight"),
                sym_key("key.down", 10, '@', 24, "KeyQ"),
                sym_key("key.up", 20, 'q', 24, "KeyQ"),  // released after AltGr: another symbol
                sym_key("key.up", 30, 0xfe03, 108, "AltRight"),
                sym_key("key.down", 40, 0xe9, 11, std::nullopt),
                sym_key("key.up", 50, 0xe9, 11, std::nullopt),
                sym_key("key.down", 60, 0xff50, 110, "Home"),
                sym_key("key.up", 70, 0xff50, 110, "Home"),
                sym_key("key.down", 80, 0xffb1, 87, "Numpad1"),
                sym_key("key.up", 90, 0xffb1, 87, "Numpad1")};
  run(req);
  EXPECT_EQ(posted(),
            (std::vector<std::string>{"key+ 0xfe03", "key+ 0x40", "key- 0x40", "key- 0xfe03",
                                      "key+ 0xe9", "key- 0xe9", "key+ 0xff50", "key- 0xff50",
                                      "key+ 0xffb1", "key- 0xffb1"}));
  EXPECT_EQ(result()["status"], "completed");
}

TEST_F(Replay, AKeyWithoutAnySymbolIsReportedNotDropped) {
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  auto odd = key("key.down", 0, "IntlRo", "Unidentified");
  req.events = {odd, key("key.down", 10, "KeyA", "a"), key("key.up", 20, "KeyA", "a")};
  run(req);
  const auto traces = ui_traces(app, "recording.replay_step");
  ASSERT_FALSE(traces.empty());
  const auto& p = traces[0]["payload"];
  EXPECT_EQ(p["status"], "skipped");
  EXPECT_EQ(p["error_code"], "key_not_replayable");
  EXPECT_NE(p["detail"].get<std::string>().find("IntlRo"), std::string::npos);
  EXPECT_EQ(posted(), (std::vector<std::string>{"key+ 0x61", "key- 0x61"}));
  EXPECT_EQ(result()["status"], "completed");
}

TEST_F(Replay, WheelAndSideButtonsAreReplayed) {
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  auto wheel = mouse("mouse.wheel", 0, 1, 1);
  (*wheel.data)["wheel_dx"] = 0;
  (*wheel.data)["wheel_dy"] = -2;
  auto sideways = mouse("mouse.wheel", 10, 1, 1);
  (*sideways.data)["wheel_dx"] = 1;
  (*sideways.data)["wheel_dy"] = 0;
  req.events = {wheel,
                sideways,
                mouse("mouse.down", 20, 10, 10, "x1"),
                mouse("mouse.click", 30, 10, 10, "x1"),
                mouse("mouse.down", 40, 10, 10, "x2"),
                mouse("mouse.click", 50, 10, 10, "x2")};
  run(req);
  EXPECT_EQ(posted(), (std::vector<std::string>{"move @11,21", "wheel 0,-2 @11,21", "move @11,21",
                                                "wheel 1,0 @11,21", "down 3 @20,30", "up 3 @20,30",
                                                "down 4 @20,30", "up 4 @20,30"}));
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
                                      "focus_window replay-focus-0"}));
  EXPECT_EQ(posted(),
            (std::vector<std::string>{"key+ 0x61", "key- 0x61", "key+ 0x61", "key- 0x61"}));
  EXPECT_EQ(steps(), (std::vector<std::string>{"key.down executed", "key.up executed",
                                               "key.down executed", "key.up executed"}));
  EXPECT_EQ(result()["status"], "completed");
}

// This application's own window (the toolbar) on the simulated desktop.
constexpr platform::WindowNumber kOwnWindow = 9;
platform::sim::SimWindow own_window(platform::Rect frame) {
  return {.number = kOwnWindow, .pid = platform::own_pid(), .owner = "pavro", .frame = frame};
}

TEST_F(Replay, KeysForThisApplicationsWindowAreHeldBackAndEachPassFocusesAgain) {
  // The user clicks the toolbar while the first pass types (here: when the text is typed):
  // the keys that follow are held back (a press with its release; a release whose press
  // went out still goes out), and the next pass brings the editor back before it types.
  sim->add_window(own_window({900, 0, 400, 60}));
  for (const bool with_target : {true, false}) {
    SCOPED_TRACE(with_target ? "with a target" : "events' windows only");
    sim->clear_posted();
    app.clear_calls();
    std::vector<std::string> focus_steps;
    bool clicked = false;
    script->answer = [&](const ToolCall& c) {
      if (c.tool == "focus_window") {
        focus_steps.push_back(c.step.value_or("-"));
        (void)sim->activation().activate_application(50);
        return tools::ToolResult::ok(Json{{"hwnd", 5}, {"pid", 50}, {"status", "focused"}}, 0);
      }
      if (c.tool == "type_text" && !std::exchange(clicked, true))
        (void)sim->activation().activate_application(platform::own_pid());
      return tools::ToolResult::ok(Json::object(), 0);
    };
    RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 2};
    if (with_target) req.target_hwnd = 5, req.target_pid = 50;
    RecordedEvent typed{"text.input", "t", 30};
    typed.text = "x";
    typed.data = window_data();
    req.events = {key("key.down", 0, "KeyA", "a"),  key("key.up", 10, "KeyA", "a"),
                  key("key.down", 20, "KeyB", "b"), typed,
                  key("key.down", 40, "KeyC", "c"), key("key.up", 50, "KeyB", "b"),
                  key("key.up", 60, "KeyC", "c"),   key("key.up", 70, "KeyD", "d")};
    run(req);
    EXPECT_EQ(posted(),
              (std::vector<std::string>{// the first pass, up to the click
                                        "key+ 0x61", "key- 0x61", "key+ 0x62",
                                        // b went down: its release goes out
                                        "key- 0x62",
                                        // the second pass, whole
                                        "key+ 0x61", "key- 0x61", "key+ 0x62", "key+ 0x63",
                                        "key- 0x62", "key- 0x63", "key- 0x64"}));
    const std::string focus_step = with_target ? "replay-focus" : "replay-focus-0";
    EXPECT_EQ(focus_steps, (std::vector<std::string>{focus_step, focus_step}));
    const auto first_pass = steps();
    ASSERT_GE(first_pass.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(first_pass.begin(), first_pass.begin() + 8),
              (std::vector<std::string>{"key.down executed", "key.up executed", "key.down executed",
                                        "text.input executed", "key.down skipped",
                                        "key.up executed", "key.up skipped", "key.up skipped"}));
    for (const auto& t : ui_traces(app, "recording.replay_step"))
      if (t["payload"]["status"] == "skipped") {
        EXPECT_EQ(t["payload"]["error_code"], "own_window_input");
        EXPECT_NE(t["payload"]["detail"].get<std::string>().find("held back"), std::string::npos);
      }
    EXPECT_EQ(result()["status"], "completed");
    EXPECT_EQ(result()["skipped_steps"], 3);
  }
}

TEST_F(Replay, AKeyWhoseModifierWasHeldBackIsHeldBackToo) {
  // Ctrl goes down while this application has the focus; the editor is back in front for
  // "c" (its event asks for it): a plain "c" would not be what was recorded.
  sim->add_window(own_window({900, 0, 400, 60}));
  (void)sim->activation().activate_application(50);
  script->answer = [&](const ToolCall& c) {
    if (c.tool == "focus_window") (void)sim->activation().activate_application(50);
    if (c.tool == "type_text") (void)sim->activation().activate_application(platform::own_pid());
    return tools::ToolResult::ok(Json::object(), 0);
  };
  auto anywhere = [](RecordedEvent e) {
    e.data.reset();
    return e;
  };
  RecordedEvent typed{"text.input", "t", 0};
  typed.text = "x";
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  req.events = {typed,
                anywhere(key("key.down", 10, "ControlLeft", "Control")),
                key("key.down", 20, "KeyC", "c"),
                key("key.up", 25, "KeyC", "c"),
                key("key.up", 30, "ControlLeft", "Control"),
                key("key.down", 40, "KeyD", "d"),
                key("key.up", 50, "KeyD", "d")};
  run(req);
  EXPECT_EQ(posted(), (std::vector<std::string>{"key+ 0x64", "key- 0x64"}));
  EXPECT_EQ(steps(),
            (std::vector<std::string>{"text.input executed", "key.down skipped", "key.down skipped",
                                      "key.up skipped", "key.up skipped", "key.down executed",
                                      "key.up executed"}));
  EXPECT_EQ(result()["skipped_steps"], 4);
}

TEST_F(Replay, PointerInputIntoThisApplicationsWindowIsHeldBackButNotThroughAnOverlay) {
  // The toolbar lies over the editor; this application's click-through overlay lies over
  // everything and takes no input.
  sim->add_window(own_window({300, 300, 200, 100}));
  auto overlay = own_window({0, 0, 1920, 1080});
  overlay.number = 8;
  overlay.layer = 3;
  overlay.takes_input = false;
  sim->add_window(overlay);
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  auto wheel = mouse("mouse.wheel", 90, 350, 330);
  (*wheel.data)["wheel_dy"] = -1;
  req.events = {// a click on the editor, through the overlay
                mouse("mouse.down", 0, 50, 50), mouse("mouse.click", 10, 50, 50),
                // a press on the toolbar: held back with its release, and the moves between
                mouse("mouse.down", 20, 350, 330), mouse("mouse.move", 30, 360, 330),
                mouse("mouse.click", 40, 360, 330),
                // a drag from the editor over the toolbar: the editor holds the button, so
                // the path and the release go out
                mouse("mouse.down", 50, 100, 100), mouse("mouse.move", 60, 350, 330),
                mouse("mouse.click", 70, 350, 330),
                // the wheel over the toolbar
                wheel};
  run(req);
  EXPECT_EQ(posted(), (std::vector<std::string>{"down 0 @60,70", "up 0 @60,70", "down 0 @110,120",
                                                "move @360,350", "up 0 @360,350"}));
  EXPECT_EQ(steps(), (std::vector<std::string>{"mouse.down executed", "mouse.click executed",
                                               "mouse.down skipped", "mouse.move skipped",
                                               "mouse.click skipped", "mouse.down executed",
                                               "mouse.click executed", "mouse.wheel skipped"}));
  EXPECT_EQ(result()["status"], "completed");
  EXPECT_EQ(result()["skipped_steps"], 4);
}

TEST_F(Replay, LoopRunsUntilStoppedReleasesHeldKeysAndReportsOnce) {
  RecorderManager m = manager();
  const RecordingReplayRequest req = looping_keys();
  MainThreadPump pump(app);
  auto run_id = m.start_replay(app, req);
  ASSERT_TRUE(run_id);
  ASSERT_TRUE(eventually([&] { return keys(true) >= 6; }));  // three passes
  ASSERT_TRUE(m.stop_replay());
  ASSERT_TRUE(eventually([&] { return !m.is_busy(); }));
  EXPECT_EQ(keys(true), keys(false));  // nothing left held
  const auto r = result();
  EXPECT_EQ(r["status"], "aborted");
  EXPECT_EQ(r["stop_reason"], "user_stop");
  EXPECT_EQ(r["run_id"], *run_id);
}

TEST_F(Replay, ShutdownStopsARunningLoopAndReturnsOnceItHasEnded) {
  RecorderManager m = manager();
  const RecordingReplayRequest req = looping_keys();
  MainThreadPump pump(app);
  ASSERT_TRUE(m.start_replay(app, req));
  ASSERT_TRUE(eventually([&] { return keys(true) >= 2; }));
  m.shutdown(app);
  // The run has ended by the time shutdown returns: nothing held, nothing posted after it.
  EXPECT_FALSE(m.is_busy());
  const auto count = sim->posted().size();
  EXPECT_EQ(keys(true), keys(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sim->posted().size(), count);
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
  EXPECT_EQ(posted(), (std::vector<std::string>{"key+ 0x61", "key- 0x61"}));  // let go at the end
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

TEST_F(Replay, MovesGoWhereTheirWindowIsAndOvertakenMovesAreLeftOut) {
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  req.events = {mouse("mouse.move", 0, 1, 1), mouse("mouse.move", 1, 450, 330),
                mouse("mouse.move", 2, 460, 330), mouse("mouse.move", 30, 120, 330)};
  run(req);
  // 1 and 2 ms come faster than a replay posts: the third move stands for both.
  EXPECT_EQ(posted(), (std::vector<std::string>{"move @11,21", "move @470,350", "move @130,350"}));
  EXPECT_TRUE(steps().empty());  // moves are reported only when they fail
}

TEST_F(Replay, EventsRunAtTheirRecordedTimesFromThePassStartWithoutDrift) {
  // Each event is due at its recorded time counted from the start of the pass, whatever the
  // calls before it took (here a focus request of 40 ms); the pause before the first event
  // is replayed as well.
  auto* clock = sim->sim_clock();
  script->answer = [&](const ToolCall& c) {
    if (c.tool == "focus_window") {
      clock->advance(std::chrono::milliseconds(40));
      return tools::ToolResult::ok(Json{{"hwnd", 5}, {"pid", 50}, {"status", "focused"}}, 0);
    }
    return tools::ToolResult::ok(Json::object(), 0);
  };
  RecordingReplayRequest req{
      .session_id = "s", .replay_mode = "fixed", .replay_count = 1, .duration_ms = 400};
  req.events = {key("key.down", 250, "KeyA", "a"), key("key.up", 350, "KeyA", "a")};
  const auto start = clock->now();
  run(req);
  EXPECT_EQ(posted_at(start), (std::vector<std::uint64_t>{250, 350}));
}

TEST_F(Replay, ABurstBuiltByAPageIsPostedNoFasterThanAPersonTypes) {
  RecordingReplayRequest req{.session_id = "s", .replay_mode = "fixed", .replay_count = 1};
  for (int i = 0; i < 50; ++i) {
    req.events.push_back(key("key.down", 7, "KeyA", "a"));
    req.events.push_back(key("key.up", 7, "KeyA", "a"));
  }
  RecordedEvent typed{"text.input", "t", 7};
  typed.text = "abc";
  req.events.push_back(typed);
  const auto start = sim->clock().now();
  run(req);
  const auto at = posted_at(start);
  ASSERT_EQ(at.size(), 100u);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], kMinEventSpacingMs) << i;
  // The text goes a character at a time at the same pace.
  std::vector<std::string> texts;
  for (const auto& c : script->actions())
    if (c.tool == "type_text") texts.push_back(c.args["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Replay, ALoopOverARecordingWithoutDurationTakesTimeAndFloodsNoPage) {
  RecorderManager m = manager();
  RecordingReplayRequest req{.session_id = "s"};  // a loop; no duration, no time at all
  req.events = {RecordedEvent{"scroll.unknown", "t", 0}};
  auto* clock = sim->sim_clock();
  const auto start = clock->now();
  // Passes so far: every step the page heard of, and those it was told were left out.
  auto passes = [&] {
    std::uint64_t n = 0;
    for (auto& t : ui_traces(app, "recording.replay_step"))
      n += 1 + t["payload"].value("coalesced", std::uint64_t{0});
    return n;
  };
  MainThreadPump pump(app);
  ASSERT_TRUE(m.start_replay(app, req));
  ASSERT_TRUE(eventually([&] { return passes() >= 120; }, std::chrono::seconds(60)));
  ASSERT_TRUE(m.stop_replay());
  ASSERT_TRUE(eventually([&] { return !m.is_busy(); }));
  const auto elapsed = clock->now() - start;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Every pass takes its floor of (simulated) time ...
  EXPECT_GE(elapsed, std::chrono::milliseconds(kMinPassMs) * (passes() - 1));
  // ... and the page hears of a burst of steps, then of a few a second.
  EXPECT_LE(static_cast<double>(ui_traces(app, "recording.replay_step").size()),
            64 + 20 * seconds + 1);
  EXPECT_EQ(result()["status"], "aborted");
}

TEST_F(Replay, AStopWakesAReplayWaitingForAnEventOrForAFocusAnswer) {
  // Real time: nothing here may wait for its deadline. The focus is never answered (no
  // main-thread pump) and the event is due in a minute.
  auto real = std::make_shared<SimPlatform>(std::make_shared<platform::SteadyClock>());
  real->add_window({.number = 5, .pid = 50, .owner = "Editor", .frame = {10, 20, 800, 600}});
  for (const bool with_target : {true, false}) {
    RecorderEnvironment env;
    env.platform = real;
    env.replay = options;
    env.replay.focus_timeout = std::chrono::minutes(1);
    env.replay.make_executor = scripted_executors(script, real);
    RecorderManager m(env);
    RecordingReplayRequest req{.session_id = "s", .duration_ms = 120'000};
    if (with_target) req.target_hwnd = 5, req.target_pid = 50;
    req.events = {key("key.down", 60'000, "KeyA", "a")};
    ASSERT_TRUE(m.start_replay(app, req));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(m.stop_replay());
    ASSERT_TRUE(eventually([&] { return !m.is_busy(); }, std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << with_target;
  }
  EXPECT_EQ(script->count("key_down"), 0u);
}

TEST(ReplaySchedule, PausesSpacingAndPassLength) {
  auto ev = [](std::string type, std::uint64_t ms, std::optional<std::string> text = {}) {
    RecordedEvent e{std::move(type), "t", ms};
    e.text = std::move(text);
    return e;
  };
  struct Case {
    const char* name;
    std::vector<RecordedEvent> events;
    std::optional<std::uint64_t> duration;
    std::vector<std::uint64_t> due;  // superseded events: kSkip
    std::uint64_t pass_ms;
  };
  constexpr std::uint64_t kSkip = ~std::uint64_t{0};
  const Case cases[] = {
      {"pause before the first event kept",
       {ev("key.down", 300), ev("key.up", 400)},
       1000,
       {300, 400},
       1000},
      {"no length: the first event at once",
       {ev("key.down", 300), ev("key.up", 400)},
       {},
       {0, 100},
       100},
      {"first event beyond the length",
       {ev("key.down", 5000), ev("key.up", 5010)},
       100,
       {0, 10},
       50},
      {"a burst is spread 5 ms apart",
       {ev("a", 10), ev("b", 10), ev("c", 11), ev("d", 40)},
       50,
       {10, 15, 20, 40},
       50},
      {"a text counts each character",
       {ev("text.input", 0, "h\xc3\xa9y"), ev("key.down", 1)},
       0,
       {0, 15},
       50},
      {"moves overtaken by the next move",
       {ev("mouse.move", 0), ev("mouse.move", 1), ev("mouse.move", 2), ev("mouse.move", 9),
        ev("mouse.click", 9)},
       20,
       {0, kSkip, 5, 10, 15},
       50},
      {"nothing takes any time: the floor", {ev("key.down", 0), ev("key.up", 0)}, 0, {0, 5}, 50},
  };
  for (const auto& c : cases) {
    const auto s = schedule_replay(order_events(c.events), c.duration);
    std::vector<std::uint64_t> due;
    for (std::size_t i = 0; i < s.due_ms.size(); ++i)
      due.push_back(s.superseded[i] ? kSkip : s.due_ms[i]);
    EXPECT_EQ(due, c.due) << c.name;
    EXPECT_EQ(s.pass_ms, c.pass_ms) << c.name;
  }
}

TEST_F(Replay, StopBeforeTheInitialFocusEndsWithoutAStart) {
  stop.request_stop();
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
