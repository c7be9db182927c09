// The attempt loop from "runtime.invoke" to "runtime.result": every way a run ends, with the
// result it reports.
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

Json rect(int x, int y, int w, int h) { return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

class AttemptLoop : public RuntimeTest {};

TEST_F(AttemptLoop, ClicksTheFoundTargetAndReportsCompleted) {
  on("locate_target",
     [](const ToolCall&) { return ok(locate_data(500, 300, 0.95, rect(480, 290, 40, 20))); });
  const RuntimeResult r = run(spec());

  EXPECT_EQ(r.status, RuntimeStatus::Completed);
  EXPECT_EQ(r.final_action, decision::NextAction(decision::Click{500, 300}));
  EXPECT_EQ(r.attempts, 1U);
  ASSERT_TRUE(r.chosen);
  EXPECT_EQ(r.chosen->rect, (perception::MatchRect{480, 290, 40, 20}));
  EXPECT_FALSE(r.error);

  const Json p = result_payload();
  EXPECT_EQ(p["status"], "Completed");
  EXPECT_EQ(p["final_action"], "Click");
  EXPECT_TRUE(p["stop_reason"].is_null());
  EXPECT_TRUE(p["locate_error_code"].is_null());
  EXPECT_EQ(p["attempts"], 1);
  EXPECT_EQ(p["attempts_total"], 1);
  EXPECT_EQ(p["fallback_stage_final"], 0);
  EXPECT_EQ(p["chosen_candidate"]["x"], 500);
  EXPECT_EQ(p["chosen_candidate"]["score"], p["chosen_candidate"]["confidence"]);

  // The click: left button at the point, the application's own window identity, no guard.
  const auto clicks = calls_of("click");
  ASSERT_EQ(clicks.size(), 1U);
  EXPECT_EQ(clicks[0].args["x"], 500);
  EXPECT_EQ(clicks[0].args["button"], "left");
  EXPECT_EQ(clicks[0].args["window"]["hwnd"], 0);
  EXPECT_FALSE(clicks[0].guard);
  // The capture: the whole window, no region.
  EXPECT_EQ(calls_of("read_screen").at(0).args, (Json{{"mode", "window"}}));
  // The locate: the reference, not a path, and the window's origin as offset.
  const Json la = calls_of("locate_target").at(0).args;
  EXPECT_EQ(la["template_id"], "btn");
  EXPECT_EQ(la["offset"], (Json{{"dx", 0}, {"dy", 0}}));
  EXPECT_EQ(la["max_results"], 3);

  EXPECT_EQ(app->ripples(), (std::vector<framework::PhysicalPosition>{{500, 300}}));

  std::vector<std::string> steps;
  for (const auto& t : r.trace) steps.push_back(t.step);
  EXPECT_EQ(steps, (std::vector<std::string>{"init", "read_screen", "locate_target", "multi_decide",
                                             "locate_target_chosen", "decide_next_action",
                                             "execute_tool"}));
  EXPECT_EQ(ui_traces("runtime.invoke").at(0)["template_variants"], 1);
}

TEST_F(AttemptLoop, AWindowPartlyOffTheScreenIsLocatedWhereItsCaptureShowsIt) {
  // The window hangs 100 points over the display's left edge: the capture shows from x = 0.
  sim->add_window(platform::sim::SimWindow{
      .number = 5, .pid = 9, .owner = "Game", .title = "g", .frame = {-100, 100, 400, 300}});
  RuntimeTaskSpec s = spec();
  s.window_guard.hwnd = 5;
  s.window_guard.pid = 9;
  Json shown = {{"x", 0}, {"y", 100}, {"width", 300}, {"height", 300}};
  on("read_screen", [&](const ToolCall&) {
    return ok(Json{{"image_ref", capture_file()}, {"region", shown}});
  });
  run(s);
  EXPECT_EQ(calls_of("locate_target").at(0).args["offset"], (Json{{"dx", 0}, {"dy", 100}}));

  // A capture of the whole window is located on the window's frame, as before.
  reset_script();
  shown = {{"x", -100}, {"y", 100}, {"width", 400}, {"height", 300}};
  on("read_screen", [&](const ToolCall&) {
    return ok(Json{{"image_ref", capture_file()}, {"region", shown}});
  });
  run(s);
  EXPECT_EQ(calls_of("locate_target").at(0).args["offset"], (Json{{"dx", -100}, {"dy", 100}}));
}

TEST_F(AttemptLoop, NothingFoundRunsBothStagesWithALinearBackoff) {
  RuntimeTaskSpec s = spec();
  s.fallback_enabled = true;
  s.fallback_stages = {"lower_threshold"};
  s.retry_backoff_ms = 100;
  const RuntimeResult r = run(s);

  EXPECT_EQ(r.status, RuntimeStatus::Failed);
  EXPECT_EQ(r.attempts, 6U);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->display(), "Max retry exceeded: MAX_RETRY_EXCEEDED: Reached max retry (3)");
  const Json p = result_payload();
  EXPECT_EQ(p["stop_reason"], "max_retry_exceeded");
  EXPECT_EQ(p["last_error"], "LOCATE_LOW_CONF");
  EXPECT_EQ(p["locate_error_code"], "LOCATE_LOW_CONF");
  EXPECT_EQ(p["retry_count"], 3);
  EXPECT_EQ(p["fallback_stage"], 1);
  EXPECT_EQ(p["latency_ms"], 200 + 600 + 600);

  const auto locates = calls_of("locate_target");
  ASSERT_EQ(locates.size(), 6U);
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 1; i < locates.size(); ++i)
    gaps.push_back(locates[i].at_ms - locates[i - 1].at_ms);
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{100, 200, 300, 100, 200}));
  EXPECT_DOUBLE_EQ(locates[2].args["threshold"].get<double>(), static_cast<double>(0.8F));
  EXPECT_DOUBLE_EQ(locates[3].args["threshold"].get<double>(), static_cast<double>(0.8F - 0.1F));
}

TEST_F(AttemptLoop, OnlyTheExactStageNameEnablesTheLoweredStage) {
  struct Case {
    bool enabled;
    std::vector<std::string> stages;
    std::size_t attempts;
  } cases[] = {{true, {"Lower_threshold"}, 3},
               {true, {" lower_threshold"}, 3},
               {false, {"lower_threshold"}, 3},
               {true, {"other", "lower_threshold"}, 6}};
  for (const auto& c : cases) {
    reset_script();
    RuntimeTaskSpec s = spec();
    s.fallback_enabled = c.enabled;
    s.fallback_stages = c.stages;
    run(s);
    EXPECT_EQ(calls_of("locate_target").size(), c.attempts) << c.stages[0];
  }
}

TEST_F(AttemptLoop, LoweredThresholdTable) {
  struct Case {
    float floor, expect;
  } cases[] = {{0.6F, 0.8F - 0.1F}, {0.75F, 0.75F}, {0.9F, 0.8F}, {std::nanf(""), 0.8F}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(orchestrator::lowered_threshold(0.8F, c.floor), c.expect) << c.floor;
}

TEST_F(AttemptLoop, AFailedFocusStillEndsWithAResult) {
  RuntimeTaskSpec s = spec();
  s.window_guard.hwnd = 77;  // no such window, no process id, nothing to find it again by
  const RuntimeResult r = run(s);

  EXPECT_EQ(r.status, RuntimeStatus::Failed);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->display(), "Window guard failed: WINDOW_ACTIVATE_FAILED:WINDOW_NOT_FOUND");
  const Json p = result_payload();
  EXPECT_EQ(p["status"], "Failed");
  EXPECT_EQ(p["stop_reason"], "WINDOW_GUARD_FAILED");
  EXPECT_EQ(p["attempts"], 1);
  EXPECT_TRUE(calls_of("read_screen").empty());
  bool warned = false;
  for (const auto& c : app->emitted()) {
    if (c.payload.contains("payload") &&
        c.payload["payload"].value("step", "") == "focus_window_failed")
      warned = c.payload["severity"] == "warn";
  }
  EXPECT_TRUE(warned);
}

TEST_F(AttemptLoop, StepFailuresEndTheRunWithTheirCode) {
  struct Case {
    const char* name;
    std::function<void(AttemptLoop&)> setup;
    std::string variant;
    std::string code;
  } cases[] = {
      {"capture refused",
       [](AttemptLoop& t) {
         t.on("read_screen", [](const ToolCall&) {
           return tools::ToolResult::fail("CAPTURE_PERMISSION_DENIED", 0);
         });
       },
       "btn", "CAPTURE_PERMISSION_DENIED"},
      {"capture without image",
       [](AttemptLoop& t) {
         t.on("read_screen", [](const ToolCall&) { return ok(Json::object()); });
       },
       "btn", "MISSING_IMAGE_REF"},
      {"template missing", [](AttemptLoop&) {}, "nothere", "TEMPLATE_NOT_FOUND"},
      {"template outside the folder", [](AttemptLoop&) {}, "/etc/btn.png", "TEMPLATE_REF_INVALID"},
      {"malformed locate answer",
       [](AttemptLoop& t) {
         t.on("locate_target", [](const ToolCall&) {
           return ok(Json{{"x", 10.5}, {"y", 3}, {"confidence", 0.9}});
         });
       },
       "btn", "MISSING_X"},
      {"click refused",
       [](AttemptLoop& t) {
         t.on("locate_target",
              [](const ToolCall&) { return ok(locate_data(5, 5, 0.9, rect(0, 0, 10, 10))); });
         t.on("click", [](const ToolCall&) {
           return tools::ToolResult::fail("ACCESSIBILITY_PERMISSION_DENIED", 0);
         });
       },
       "btn", "ACCESSIBILITY_PERMISSION_DENIED"},
  };
  for (const auto& c : cases) {
    reset_script();
    c.setup(*this);
    RuntimeTaskSpec s = spec();
    s.template_variants[0].template_ref = c.variant;
    const RuntimeResult r = run(s);
    EXPECT_EQ(r.status, RuntimeStatus::Failed) << c.name;
    EXPECT_EQ(r.stop_reason(), c.code) << c.name;
    EXPECT_EQ(r.attempts, 1U) << c.name;
    const Json p = result_payload();
    EXPECT_EQ(p["locate_error_code"], c.code) << c.name;
  }
}

TEST_F(AttemptLoop, StopsEndTheRunAbortedWithUserStop) {
  struct Case {
    const char* name;
    std::function<void(AttemptLoop&, StopToken&)> setup;
    std::uint32_t attempts;
    std::size_t captures;
  } cases[] = {
      {"before the start", [](AttemptLoop&, StopToken& t) { t.request_stop(); }, 0, 0},
      {"during the capture",
       [](AttemptLoop& f, StopToken& t) {
         f.on("read_screen", [&f, t](const ToolCall&) {
           t.request_stop();
           return ok(Json{{"image_ref", f.capture_file()}});
         });
       },
       0, 1},
      {"during the click",
       [](AttemptLoop& f, StopToken& t) {
         f.on("locate_target",
              [](const ToolCall&) { return ok(locate_data(5, 5, 0.9, rect(0, 0, 10, 10))); });
         f.on("click", [t](const ToolCall&) {
           t.request_stop();
           return ok(Json::object());
         });
       },
       1, 1},
  };
  for (const auto& c : cases) {
    reset_script();
    StopToken token;
    c.setup(*this, token);
    const RuntimeResult r = run(spec(), token);
    EXPECT_EQ(r.status, RuntimeStatus::Aborted) << c.name;
    EXPECT_EQ(r.stop_reason(), "user_stop") << c.name;
    EXPECT_EQ(r.attempts, c.attempts) << c.name;
    EXPECT_EQ(calls_of("read_screen").size(), c.captures) << c.name;
    EXPECT_TRUE(result_payload()["locate_error_code"].is_null()) << c.name;
    EXPECT_TRUE(app->ripples().empty()) << c.name;
  }
}

TEST_F(AttemptLoop, AStopDuringTheBackoffCountsTheRetry) {
  RuntimeTaskSpec s = spec();
  s.retry_backoff_ms = 1000;
  StopToken token;
  clock->set_hook([&](std::int64_t ms) {
    if (ms >= 500) token.request_stop();
  });
  const RuntimeResult r = run(s, token);
  EXPECT_EQ(r.status, RuntimeStatus::Aborted);
  EXPECT_EQ(r.attempts, 1U);
  const Json p = result_payload();
  EXPECT_EQ(p["retry_count"], 1);
  EXPECT_EQ(p["last_error"], "LOCATE_LOW_CONF");
  EXPECT_LE(p["latency_ms"].get<int>(), 550);
}

TEST_F(AttemptLoop, WithoutATargetItClicksAtThePointerAtOnce) {
  RuntimeTaskSpec s = spec();
  s.template_id = "  ";
  s.template_variants.clear();
  sim->set_pointer({300.7, -20.2});
  const RuntimeResult r = run(s);
  EXPECT_EQ(r.status, RuntimeStatus::Completed);
  EXPECT_EQ(r.final_action, decision::NextAction(decision::Click{300, -20}));
  EXPECT_EQ(r.attempts, 1U);
  ASSERT_EQ(calls_of("click").size(), 1U);
  EXPECT_EQ(calls_of("click")[0].at_ms, 0);  // no start delay
}

TEST_F(AttemptLoop, TrackingTasksHandOverToTheTrackingLoop) {
  RuntimeTaskSpec s = spec(true);
  s.tracking_max_duration_ms = 0;
  const RuntimeResult r = run(s);
  EXPECT_EQ(r.status, RuntimeStatus::Aborted);
  EXPECT_EQ(r.stop_reason(), "max_duration_exceeded");
  EXPECT_EQ(r.attempts, 0U);
  EXPECT_TRUE(calls_of("read_screen").empty());
}

}  // namespace
}  // namespace runtime_test
