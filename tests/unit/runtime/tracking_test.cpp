// The tracking loop: clicking a target tick after tick, following it, the click gate's
// cooldown, its exits, and a long run that stays bounded.
#include "logger/testing.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

// A desktop with one target: the capture tool notes the region it was asked for (relative to
// the main display, which is the task's window), the locate tool finds the target when it
// lies wholly inside that region, answering in screen points as the real tool does with the
// region's origin as offset.
class Tracking : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    on("read_screen", [this](const ToolCall& c) {
      last_region = c.args.contains("region") ? c.args["region"]
                                              : Json{{"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080}};
      return ok(Json{{"image_ref", capture_file()}});
    });
    on("locate_target", [this](const ToolCall&) {
      const int rx = last_region["x"], ry = last_region["y"], rw = last_region["w"],
                rh = last_region["h"];
      const int x0 = tx - 20, y0 = ty - 10;
      if (!visible || x0 < rx || y0 < ry || x0 + 40 > rx + rw || y0 + 20 > ry + rh) {
        return tools::ToolResult::fail("LOCATE_LOW_CONF", 0);
      }
      return ok(locate_data(tx, ty, 0.95, Json{{"x", x0}, {"y", y0}, {"w", 40}, {"h", 20}},
                            Json::array(), std::pair{rw, rh}));
    });
    on("click", [this](const ToolCall& c) {
      clicks.push_back({c.args["x"].get<int>(), c.args["y"].get<int>(), c.at_ms});
      return ok(Json::object());
    });
  }

  struct Click {
    int x, y;
    std::int64_t at;
  };
  int tx = 400, ty = 300;
  bool visible = true;
  Json last_region;
  std::vector<Click> clicks;
};

TEST_F(Tracking, ClicksAgainInTheSameCellOnlyAfterTheCooldown) {
  RuntimeTaskSpec s = spec(true);
  s.click_cooldown_ms = 500;
  s.capture_rect = Rect{380, 290, 40, 20};
  StopToken token;
  clock->set_hook([&](std::int64_t ms) {
    if (ms >= 1300) token.request_stop();
  });
  const RuntimeResult r = run(s, token);

  EXPECT_EQ(r.status, RuntimeStatus::Aborted);
  EXPECT_EQ(r.stop_reason(), "user_stop");
  ASSERT_EQ(clicks.size(), 3U);
  EXPECT_EQ(clicks[0].at, 200);  // the first tick, right after the start delay
  for (std::size_t i = 1; i < clicks.size(); ++i) {
    EXPECT_GE(clicks[i].at - clicks[i - 1].at, 500);
    EXPECT_LE(clicks[i].at - clicks[i - 1].at, 600);
  }
  // The ticks in between were refused by the gate.
  std::size_t dedup = 0;
  for (const auto& p : ui_traces("runtime.step")) {
    if (p["step"] == "LocateTargetChosen" && p["click_gate"]["reason"] == "dedup") ++dedup;
  }
  EXPECT_GE(dedup, 8U);
  EXPECT_EQ(result_payload()["status"], "Aborted");
}

TEST_F(Tracking, FollowsATargetThatMoves) {
  RuntimeTaskSpec s = spec(true);
  StopToken token;
  clock->set_hook([&](std::int64_t) {
    if (clicks.size() >= 6) token.request_stop();
  });
  on("click", [this](const ToolCall& c) {
    clicks.push_back({c.args["x"].get<int>(), c.args["y"].get<int>(), c.at_ms});
    tx += 60;  // moves after every click
    ty += 10;
    return ok(Json::object());
  });
  run(s, token);
  ASSERT_GE(clicks.size(), 6U);
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    EXPECT_EQ(clicks[i].x, 400 + 60 * static_cast<int>(i));
    EXPECT_EQ(clicks[i].y, 300 + 10 * static_cast<int>(i));
  }
  // After the first click the loop searches a square around the last hit, not the window.
  const auto reads = calls_of("read_screen");
  ASSERT_GE(reads.size(), 2U);
  EXPECT_EQ(reads[1].args["region"]["w"], 200);
}

TEST_F(Tracking, WidensTheSearchWhileTheTargetIsMissingAndReportsTheLastError) {
  RuntimeTaskSpec s = spec(true);
  s.capture_rect = Rect{380, 290, 40, 20};
  visible = false;
  StopToken token;
  clock->set_hook([&](std::int64_t ms) {
    if (ms >= 200 + 100 * 8) token.request_stop();
  });
  const RuntimeResult r = run(s, token);
  std::vector<int> widths;
  for (const auto& p : ui_traces("runtime.step")) {
    if (p["step"] == "TrackTick") widths.push_back(p["search_rect"]["w"]);
  }
  // The capture place with its margin, then 200, 200, 400, 400, 800, 800, ...
  ASSERT_GE(widths.size(), 6U);
  EXPECT_EQ(widths[0], 168);
  EXPECT_EQ(widths[1], 200);
  EXPECT_EQ(widths[2], 400);
  EXPECT_EQ(widths[3], 400);
  EXPECT_EQ(widths[4], 800);
  const Json p = result_payload();
  EXPECT_EQ(p["last_error"], "LOCATE_LOW_CONF");
  EXPECT_EQ(p["stop_reason"], "user_stop");
  EXPECT_TRUE(p["locate_error_code"].is_null());
  EXPECT_EQ(r.attempts, p["attempts"].get<std::uint32_t>());
}

TEST_F(Tracking, EndsAtTheTimeLimit) {
  RuntimeTaskSpec s = spec(true);
  s.tracking_max_duration_ms = 1000;
  s.tracking_tick_ms = 400;
  visible = false;
  const RuntimeResult r = run(s);
  EXPECT_EQ(r.status, RuntimeStatus::Aborted);
  EXPECT_EQ(r.stop_reason(), "max_duration_exceeded");
  EXPECT_EQ(r.attempts, 2U);  // ticks at 200 and 600; the one at 1000 does not start
  EXPECT_EQ(calls_of("read_screen").size(), 2U);
}

TEST_F(Tracking, AMissingTemplateFailsTheRunAfterItsReport) {
  RuntimeTaskSpec s = spec(true);
  s.template_variants[0].template_ref = "nothere";
  const RuntimeResult r = run(s);
  EXPECT_EQ(r.status, RuntimeStatus::Failed);
  EXPECT_EQ(r.stop_reason(), "TEMPLATE_NOT_FOUND");
  EXPECT_EQ(r.attempts, 1U);
  const auto steps = ui_traces("runtime.step");
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back()["step"], "LocateTargetChosen");
  EXPECT_EQ(steps.back()["chosen_reason"], "TEMPLATE_NOT_FOUND");
  EXPECT_EQ(steps.back()["selection_rule"], "no_candidates");
}

TEST_F(Tracking, TheVoteTakesOverOnceAClusterHasEnoughVotes) {
  RuntimeTaskSpec s = spec(true);
  s.vote_enabled = true;
  s.vote_min_votes = 3;
  StopToken token;
  clock->set_hook([&](std::int64_t) {
    if (clicks.size() >= 4) token.request_stop();
  });
  run(s, token);
  std::vector<bool> by_vote;
  for (const auto& p : ui_traces("runtime.step")) {
    if (p["step"] == "LocateTargetChosen") by_vote.push_back(p["selected_by_vote"]);
  }
  ASSERT_GE(by_vote.size(), 4U);
  EXPECT_EQ(std::vector<bool>(by_vote.begin(), by_vote.begin() + 4),
            (std::vector<bool>{false, false, true, true}));
}

TEST_F(Tracking, AClickErrorIsAMissAndTrackingGoesOn) {
  RuntimeTaskSpec s = spec(true);
  StopToken token;
  int attempts = 0;
  on("click", [&](const ToolCall&) {
    if (++attempts >= 3) token.request_stop();
    return tools::ToolResult::fail("ACCESSIBILITY_PERMISSION_DENIED", 0);
  });
  const RuntimeResult r = run(s, token);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(r.status, RuntimeStatus::Aborted);
  EXPECT_EQ(result_payload()["last_error"], "ACCESSIBILITY_PERMISSION_DENIED");
}

TEST_F(Tracking, ALongRunKeepsABoundedTraceAndOnlyItsLastCaptures) {
  RuntimeTaskSpec s = spec(true);
  s.tracking_tick_ms = 1;
  visible = false;
  StopToken token;
  clock->set_hook([&](std::int64_t ms) {
    if (ms >= 200 + 300) token.request_stop();
  });
  RunOptions o = options();
  o.trace_capacity = 64;
  o.keep_captures = 3;
  const RuntimeResult r = orchestrator::run_runtime_task(s, app.get(), token, o);

  EXPECT_EQ(r.status, RuntimeStatus::Aborted);
  EXPECT_GE(captures_written, 250);
  EXPECT_LE(r.trace.size(), 64U);
  EXPECT_EQ(r.trace.back().step, "locate_target_chosen");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(screen::capture_folder().value()))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3U);
}

// A long run of a target clicked tick after tick, then missing: the log keeps the ticks that
// changed something and counts the others, so its size no longer grows with the run's
// length (it grew by every tick's full report before).
TEST_F(Tracking, ALongRunLogsOnlyTheTicksThatDiffer) {
  RuntimeTaskSpec s = spec(true);
  s.tracking_tick_ms = 1;
  s.click_cooldown_ms = 0;
  s.vote_enabled = false;
  StopToken token;
  clock->set_hook([&](std::int64_t ms) {
    if (ms >= 200 + 300) visible = false;
    if (ms >= 200 + 600) token.request_stop();
  });
  logger::testing::LineCapture log;
  const RuntimeResult r = run(s, token);
  ASSERT_EQ(r.status, RuntimeStatus::Aborted);
  ASSERT_GE(clicks.size(), 250U);

  const auto lines = log.json_lines();
  std::uint64_t folded = 0, folded_clicks = 0, ticks_written = 0;
  for (const auto& line : lines) {
    const auto& p = line["fields"]["payload"];
    if (!p.is_object()) continue;
    if (p.value("step", "") == "TrackTicksFolded") {
      folded += p["ticks"].get<std::uint64_t>();
      folded_clicks += p["clicks"].get<std::uint64_t>();
    }
    if (p.value("step", "") == "TrackTick") ++ticks_written;
  }
  EXPECT_LT(lines.size(), 150U) << "the log grows with the run";
  // Every tick is accounted for: written, or counted in a fold.
  EXPECT_EQ(ticks_written + folded, r.attempts);
  EXPECT_GE(folded_clicks, clicks.size() - 5);
  EXPECT_EQ(lines.back()["fields"]["payload"]["status"], "Aborted");  // the result comes last
  // The interface still hears every tick.
  std::size_t ui_ticks = 0;
  for (const auto& p : ui_traces("runtime.step")) ui_ticks += p["step"] == "TrackTick" ? 1 : 0;
  EXPECT_EQ(ui_ticks, r.attempts);
}

}  // namespace
}  // namespace runtime_test
