// The pieces a replay is made of: its settings and event order, held keys and modifiers,
// recorded positions mapped onto today's windows, and focus requests on the main thread.
#include "recording/replay.h"
#include "recording/replay_focus.h"
#include "recording/replay_input.h"
#include "recording_fixture.h"

#include <future>

namespace recording {
namespace {

using namespace recording::testing;

RecordedEvent at(std::uint64_t ms) { return RecordedEvent{"key.down", "t", ms}; }

TEST(ReplaySettings, ModeCountTailAndTarget) {
  struct Case {
    std::optional<std::string> mode;
    bool loop;
  };
  for (const auto& [mode, loop] : {Case{std::nullopt, true}, Case{"Fixed", true},
                                   Case{"fixed ", true}, Case{"fixed", false}}) {
    RecordingReplayRequest r{.session_id = "s", .replay_mode = mode};
    EXPECT_EQ(derive_replay_settings(r).loop, loop) << mode.value_or("none");
  }
  EXPECT_EQ(derive_replay_settings({.session_id = "s"}).mode, "loop");
  struct Count {
    std::optional<std::uint32_t> in;
    std::uint32_t out;
  };
  for (const auto& [in, out] : {Count{std::nullopt, 3}, Count{0, 1}, Count{9998, 9998},
                                Count{9999, 9999}, Count{4294967295u, 9999}}) {
    RecordingReplayRequest r{.session_id = "s", .replay_count = in};
    EXPECT_EQ(derive_replay_settings(r).count, out);
  }
  RecordingReplayRequest tail{.session_id = "s", .duration_ms = 5000, .events = {at(10), at(3000)}};
  EXPECT_EQ(derive_replay_settings(tail).tail_ms, 2000u);
  EXPECT_TRUE(derive_replay_settings(tail).has_tail);
  tail.duration_ms = 3000;
  EXPECT_FALSE(derive_replay_settings(tail).has_tail);
  tail.events.clear();
  EXPECT_EQ(derive_replay_settings(tail).tail_ms, 0u);
  EXPECT_FALSE(derive_replay_settings({.session_id = "s", .target_hwnd = 4}).target);

  auto order = order_events({at(30), at(10), at(10)});
  EXPECT_EQ(order[0].first, 1u);
  EXPECT_EQ(order[1].first, 2u);
  EXPECT_EQ(order[2].first, 0u);
}

TEST(PressedKey, MatchingByVkThenCodeThenKey) {
  auto ev = [](std::optional<std::string> key, std::optional<std::string> code,
               std::optional<int> vk) {
    RecordedEvent e{"key.up", "t", 0};
    e.key = key;
    e.code = code;
    if (vk) e.data = Json{{"vk_code", *vk}};
    return e;
  };
  EXPECT_FALSE(PressedKey::from_event(ev("", "", std::nullopt)));
  EXPECT_FALSE(PressedKey::from_event(ev("", "", -1)));
  const PressedKey vk65{std::nullopt, "KeyA", 65};
  EXPECT_TRUE(vk65.matches_event(ev("x", "KeyZ", 65)));
  EXPECT_FALSE(vk65.matches_event(ev("a", "KeyA", 66)));
  const PressedKey code_a{std::nullopt, "KeyA", std::nullopt};
  EXPECT_TRUE(code_a.matches_event(ev("q", "KeyA", std::nullopt)));
  const PressedKey key_a{"a", "KeyA", std::nullopt};
  EXPECT_TRUE(key_a.matches_event(ev("a", "", std::nullopt)));
  EXPECT_FALSE(key_a.matches_event(ev("b", "", std::nullopt)));
  EXPECT_EQ(code_a.to_args(), (Json{{"code", "KeyA"}, {"key", nullptr}, {"vk_code", nullptr}}));
}

class ReplayTools : public ::testing::Test {
 protected:
  std::shared_ptr<SimPlatform> sim = std::make_shared<SimPlatform>();
  std::shared_ptr<ToolScript> script = std::make_shared<ToolScript>();
  std::unique_ptr<tools::ToolExecutor> exec = scripted_executors(script, sim)("s", 2000000);
};

TEST_F(ReplayTools, HeldModifiersWrapTheCallAndAFailedPressReleasesTheOthers) {
  const RecordedModifiers ctrl_shift{.ctrl = true, .shift = true};
  auto r = invoke_with_active_modifiers(*exec, "replay-4", "click", Json{{"x", 1}}, ctrl_shift);
  EXPECT_TRUE(r.success);
  std::vector<std::pair<std::string, std::string>> seen;
  for (auto& c : script->calls()) seen.emplace_back(c.tool, c.step.value_or(""));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"key_down", "replay-4-mod-down-ctrl"},
                      {"key_down", "replay-4-mod-down-shift"},
                      {"click", "replay-4"},
                      {"key_up", "replay-4-mod-up-shift"},
                      {"key_up", "replay-4-mod-up-ctrl"}}));
  EXPECT_EQ(script->calls()[1].args,
            (Json{{"code", "ShiftLeft"}, {"key", "Shift"}, {"vk_code", 16}}));

  auto failing = std::make_shared<ToolScript>();
  failing->answer = [](const ToolCall& c) {
    if (c.step == "l-mod-down-shift") return tools::ToolResult::fail("KEY_FAILED", 0);
    return tools::ToolResult::ok(Json::object(), 0);
  };
  auto e2 = scripted_executors(failing, sim)("s", 1);
  auto f = invoke_with_active_modifiers(*e2, "l", "click", Json::object(), ctrl_shift);
  EXPECT_EQ(f.error_code, "KEY_FAILED");
  std::vector<std::string> steps;
  for (auto& c : failing->calls()) steps.push_back(c.step.value_or(""));
  EXPECT_EQ(steps,
            (std::vector<std::string>{"l-mod-down-ctrl", "l-mod-down-shift", "l-mod-up-ctrl"}));
}

TEST(ResolveCoords, FollowsTheWindowAndScalesWithItsSize) {
  SimPlatform sim;
  sim.add_window({.number = 5, .pid = 50, .owner = "App", .frame = {10, 20, 1600, 1200}});
  WindowGuardSpec guard;
  guard.hwnd = 5;
  guard.pid = 50;
  auto ev = [](std::optional<double> wx, std::optional<double> wy, Json data) {
    RecordedEvent e{"mouse.click", "t", 0, RecordedCoords{wx, wy, 3.5, -4.5}};
    e.data = std::move(data);
    return e;
  };
  const RecordingWindowRect start{300, 400, 400, 300};
  struct Case {
    RecordedEvent e;
    std::optional<RecordingWindowRect> start;
    std::optional<WindowGuardSpec> guard;
    std::optional<ScreenPoint32> want;
  };
  const Case cases[] = {
      {ev(100, 50, {{"window_width", 800}, {"window_height", 600}}), std::nullopt, guard,
       ScreenPoint32{210, 120}},
      {ev(100, 50, {{"window_width", 0}, {"window_height", 600}}), start, guard,
       ScreenPoint32{410, 220}},  // the start rectangle's size instead
      {ev(100, 50, {{"window_width", 0}}), std::nullopt, guard, ScreenPoint32{110, 70}},
      {ev(10.5, -10.5, Json::object()), start, std::nullopt, ScreenPoint32{311, 390}},
      {ev(std::nullopt, std::nullopt, Json::object()), start, guard, ScreenPoint32{4, -5}},
      {ev(100, 50, {{"coord_space", "client"}}), start, std::nullopt, ScreenPoint32{400, 450}},
      {ev(1e12, 0, Json::object()), start, std::nullopt, ScreenPoint32{2147483647, 400}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(resolve_click_coords(sim, c.e, c.start, c.guard), c.want) << "case " << i;
  }
  EventWindowInfo desktop;
  desktop.class_name = "WorkerW";
  EXPECT_EQ(resolve_drag_coords(sim, cases[0].e, std::nullopt, guard, desktop),
            (ScreenPoint32{4, -5}));
}

TEST(EventWindowInfo, TrimmedIdentityAndPayloads) {
  RecordedEvent e{"mouse.down", "t", 0};
  e.data = Json{{"window_exe", "  Editor "}, {"window_pid", "12"}, {"window_hwnd", -3}};
  auto info = extract_event_window_info(e);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exe, "Editor");
  EXPECT_FALSE(info->pid);
  EXPECT_FALSE(info->hwnd);
  e.data = Json{{"window_exe", " "},
                {"window_class", ""},
                {"window_title", "\t"},
                {"window_hwnd", nullptr},
                {"window_pid", nullptr}};
  EXPECT_FALSE(extract_event_window_info(e));

  WindowGuardSpec spec;
  spec.exe = " Editor";
  spec.pid = 88;
  spec.title = "  doc  ";
  EXPECT_EQ(window_payload_from_spec(spec),
            (Json{{"exe", " Editor"}, {"pid", 88}, {"title", "doc"}}));
  WindowGuardSpec blank;
  blank.exe = "  ";
  EXPECT_FALSE(window_payload_from_spec(blank));
}

class FocusOnMainThread : public ReplayTools {
 protected:
  testsupport::TempDir tmp;
  framework::fake::FakeApp app{tmp.path()};
  ReplayOptions options{.focus_timeout = std::chrono::milliseconds(200),
                        .make_executor = scripted_executors(script, sim)};
  std::stop_source stop;
  const Json window = Json{{"hwnd", 5}, {"pid", 50}};
};

TEST_F(FocusOnMainThread, RetriesAMissingWindowUntilItAppears) {
  int attempts = 0;
  script->answer = [&](const ToolCall& c) {
    if (c.tool != "focus_window") return tools::ToolResult::ok(Json::object(), 0);
    if (++attempts <= 2) return tools::ToolResult::fail("WINDOW_NOT_FOUND", 0);
    return tools::ToolResult::ok(Json{{"hwnd", 5}, {"pid", 50}, {"status", "focused"}}, 0);
  };
  MainThreadPump pump(app);
  auto r = invoke_focus_window_for_replay_with_retry(app, options, "s", 1, "replay-focus-3", window,
                                                     *exec, stop.get_token());
  EXPECT_TRUE(r.success);
  EXPECT_EQ(attempts, 3);
  std::vector<std::string> waits;
  for (auto& c : script->calls())
    if (c.tool == "wait") waits.push_back(*c.step + ":" + c.args["ms"].dump());
  EXPECT_EQ(waits, (std::vector<std::string>{"replay-focus-3-retry-wait-0:100",
                                             "replay-focus-3-retry-wait-1:100"}));
  EXPECT_EQ(script->calls()[0].args, (Json{{"window", window}}));
}

TEST_F(FocusOnMainThread, AnswersThatAreNotRetried) {
  {
    // Nobody runs the main thread: one attempt, then the time limit.
    auto r =
        invoke_focus_window_for_replay_with_retry(app, options, "s", 1, "f", window, *exec, {});
    EXPECT_EQ(r.error_code, kFocusDispatchTimeout);
    EXPECT_EQ(app.pending_main_thread_tasks(), 1u);
    app.run_main_thread_tasks();  // a late answer is dropped
  }
  {
    script->answer = [](const ToolCall&) {
      return tools::ToolResult::fail("INVALID_WINDOW_SPEC", 0);
    };
    MainThreadPump pump(app);
    auto r =
        invoke_focus_window_for_replay_with_retry(app, options, "s", 1, "f", window, *exec, {});
    EXPECT_EQ(r.error_code, "INVALID_WINDOW_SPEC");
  }
  {
    app.fail(framework::fake::Op::RunOnMainThread, "no loop");
    auto r = invoke_focus_window_for_replay(app, options, "s", 1, "f", window);
    EXPECT_EQ(r.error_code, kFocusDispatchFailed);
    app.succeed(framework::fake::Op::RunOnMainThread);
  }
  {
    // The stop comes while the replay pauses between attempts.
    script->answer = [this](const ToolCall& c) {
      if (c.tool == "wait") stop.request_stop();
      return tools::ToolResult::fail("WINDOW_NOT_FOUND", 0);
    };
    const auto before = script->count("focus_window");
    MainThreadPump pump(app);
    auto r = invoke_focus_window_for_replay_with_retry(app, options, "s", 1, "f", window, *exec,
                                                       stop.get_token());
    EXPECT_EQ(r.error_code, "WINDOW_NOT_FOUND");
    EXPECT_EQ(script->count("focus_window"), before + 1);  // the stop ends the retries
  }
}

TEST_F(FocusOnMainThread, AStopEndsThePauseBetweenAttemptsAtOnce) {
  // The pause is the real "wait" tool on a clock that never moves by itself: only the stop
  // can end it.
  auto manual = std::make_shared<SimClock>(SimClock::Mode::manual);
  auto desk = std::make_shared<SimPlatform>(manual);
  tools::ToolExecutor pauses("s", 1, desk);
  pauses.stop = stop.get_token();
  script->answer = [](const ToolCall&) { return tools::ToolResult::fail("WINDOW_NOT_FOUND", 0); };
  MainThreadPump pump(app);
  auto done = std::async(std::launch::async, [&] {
    return invoke_focus_window_for_replay_with_retry(app, options, "s", 1, "f", window, pauses,
                                                     stop.get_token());
  });
  ASSERT_TRUE(manual->wait_for_waiters(1, std::chrono::seconds(10)));  // in the pause
  stop.request_stop();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get().error_code, "WINDOW_NOT_FOUND");
  EXPECT_EQ(script->count("focus_window"), 1u);
}

}  // namespace
}  // namespace recording
