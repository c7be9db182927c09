// The locate step: one tool call per variant, template references kept inside the template
// folder, image pixels converted back to screen points, top-k extras and their ranks.
#include "runtime/locate_step.h"

#include "runtime_fixture.h"

namespace runtime_test {
namespace {

Json rect(int x, int y, int w, int h) { return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

class LocateStep : public RuntimeTest {
 protected:
  using StepResult = orchestrator::StepResult<LocateOutcome>;

  StepResult locate(const std::vector<std::string>& refs, Rect capture = {0, 0, 1920, 1080},
                    float threshold = 0.8F, StopToken token = {}) {
    task = spec();
    task.template_variants.clear();
    for (const auto& r : refs) {
      pavro::config::TemplateVariant v;
      v.template_ref = r;
      task.template_variants.push_back(v);
    }
    ctx = std::make_unique<RunContext>(task, app.get(), token, options());
    return orchestrator::execute_locate_target(*ctx, AttemptContext{1, 0, 0, threshold}, "img.png",
                                               capture, threshold);
  }
  RuntimeTaskSpec task;
  std::unique_ptr<RunContext> ctx;
};

TEST_F(LocateStep, ReferencesResolveOnlyInsideTheTemplateFolder) {
  on("locate_target",
     [](const ToolCall&) { return tools::ToolResult::fail("LOCATE_LOW_CONF", 0); });
  struct Case {
    std::string ref;
    std::string code;  // the variant's failure
    bool reaches_tool;
    std::string summary_ref;  // as the summary names it
  } cases[] = {
      {"btn", "LOCATE_LOW_CONF", true, "btn"},
      {" templates/btn.png ", "LOCATE_LOW_CONF", true, "templates/btn.png"},
      {"nothere", "TEMPLATE_NOT_FOUND", false, "nothere"},
      {"btn.PNG", "TEMPLATE_NOT_FOUND", false, "btn.PNG"},  // looked for as btn.PNG.png
      {"/etc/passwd", "TEMPLATE_REF_INVALID", false, "/etc/passwd"},
      {"templates/../../x.png", "TEMPLATE_REF_INVALID", false, "templates/../../x.png"},
      {"   ", "TARGET_SPEC_MISSING", false, "   "},
  };
  for (const auto& c : cases) {
    reset_script();
    on("locate_target",
       [](const ToolCall&) { return tools::ToolResult::fail("LOCATE_LOW_CONF", 0); });
    const auto r = locate({c.ref});
    ASSERT_FALSE(r) << c.ref;
    EXPECT_EQ(r.error(), RuntimeError::locate_failed(c.code)) << c.ref;
    const auto tool_calls = calls_of("locate_target");
    EXPECT_EQ(tool_calls.size(), c.reaches_tool ? 1U : 0U) << c.ref;
    if (c.reaches_tool) {
      EXPECT_EQ(tool_calls[0].args["template_id"], c.summary_ref);
    }
  }
}

TEST_F(LocateStep, AFailedVariantIsRecordedAndTheNextOneTried) {
  on("locate_target",
     [](const ToolCall&) { return ok(locate_data(50, 60, 0.9, rect(40, 50, 20, 20))); });
  const auto r = locate({"nothere", "other"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->variant_summaries.size(), 2U);
  EXPECT_EQ(r->variant_summaries[0].variant_ref, "nothere");
  EXPECT_TRUE(r->variant_summaries[0].candidates.empty());
  EXPECT_EQ(r->variant_summaries[0].topk_len, 0U);
  ASSERT_EQ(r->candidates.size(), 1U);
  EXPECT_EQ(r->candidate_meta[0].variant_index, 1U);
  EXPECT_EQ(r->candidate_meta[0].variant_ref, "other");

  // Two failing variants: the call fails with the later code.
  reset_script();
  on("locate_target",
     [](const ToolCall&) { return ok(locate_data(50, 60, 0.7, rect(40, 50, 20, 20))); });
  const auto both = locate({"nothere", "btn"});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text, "LOCATE_LOW_CONF");
}

TEST_F(LocateStep, ImagePixelsAreConvertedBackToScreenPoints) {
  // A 2000 x 1200 image of a 1000 x 600 window at (100, 50): scale 2.
  on("locate_target", [](const ToolCall&) {
    return ok(
        locate_data(1100, 650, 0.9, rect(1060, 610, 81, 80), Json::array(), std::pair{2000, 1200}));
  });
  auto r = locate({"btn"}, Rect{100, 50, 1000, 600});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->candidates[0].x, 600);
  EXPECT_EQ(r->candidates[0].y, 350);
  EXPECT_EQ(r->candidates[0].rect,
            (perception::MatchRect{580, 330, 41, 40}));  // 40.5 rounds away from zero
  EXPECT_EQ(calls_of("locate_target").back().args["offset"], (Json{{"dx", 100}, {"dy", 50}}));

  // 1.1 is snapped to 1; a zero-width capture has no scale basis; a width of 0 becomes 1.
  for (const Rect capture : {Rect{100, 50, 1000, 600}, Rect{100, 50, 0, 600}}) {
    reset_script();
    on("locate_target", [](const ToolCall&) {
      return ok(
          locate_data(1100, 650, 0.9, rect(1060, 610, 0, 80), Json::array(), std::pair{1100, 660}));
    });
    r = locate({"btn"}, capture);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->candidates[0].x, 1100);
    EXPECT_EQ(r->candidates[0].rect, (perception::MatchRect{1060, 610, 1, 80}));
  }
}

TEST_F(LocateStep, TopKEntriesBecomeRankedExtras) {
  on("locate_target", [](const ToolCall&) {
    Json topk = Json::array({
        Json{{"score", 0.9}, {"scale", 1.0}, {"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}},
        Json{{"score", 0.8}, {"cx", 5}, {"cy", 6}}, Json{{"x", 1}, {"y", 1}},  // no score: skipped
        Json{{"best_score", 0.95}, {"x", 0}, {"y", 0}, {"w", 20}, {"h", 20}},  // the primary's
                                                                               // rectangle
    });
    return ok(locate_data(110, 210, 0.95, rect(100, 200, 20, 20), topk));
  });
  const auto r = locate({"btn"}, Rect{100, 200, 500, 500});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->candidates.size(), 3U);  // the primary, then two extras; the duplicate adds none
  EXPECT_EQ(r->candidates[1].rect, (perception::MatchRect{110, 220, 30, 40}));
  EXPECT_EQ(r->candidates[1].x, 125);
  EXPECT_EQ(r->candidates[1].y, 240);
  EXPECT_EQ(r->candidates[2].rect, (perception::MatchRect{105, 206, 1, 1}));
  EXPECT_EQ(r->candidates[2].x, 105);
  EXPECT_FALSE(r->candidate_meta[1].color_gate_passed);
  EXPECT_EQ(r->variant_summaries[0].topk_len, 4U);
  EXPECT_EQ(r->topk_total, 4U);
  EXPECT_EQ(r->rank_of({110, 220, 30, 40}, 0), 0U);
  EXPECT_EQ(r->rank_of({105, 206, 1, 1}, 1), std::nullopt);  // keyed by variant too
  EXPECT_EQ(r->rank_of({100, 200, 20, 20}, 0), 3U);          // the duplicate still gets a rank
  EXPECT_FLOAT_EQ(r->candidates[0].best_score, 0.95F);
  EXPECT_FLOAT_EQ(r->candidates[0].scale_factor, 1.0F);
}

TEST_F(LocateStep, AMalformedAnswerFailsTheWholeCall) {
  int n = 0;
  on("locate_target", [&](const ToolCall&) {
    if (n++ == 0) return ok(locate_data(5, 5, 0.9, rect(0, 0, 10, 10)));
    return ok(Json{{"x", 10.5}, {"y", 1}, {"confidence", 0.9}, {"rect", rect(0, 0, 1, 1)}});
  });
  const auto r = locate({"btn", "other", "btn"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "MISSING_X");
  EXPECT_EQ(calls_of("locate_target").size(), 2U);

  struct Case {
    Json data;
    std::string code;
  } cases[] = {
      {Json{{"x", 1}}, "MISSING_Y"},
      {Json{{"x", 1}, {"y", 1}, {"confidence", "high"}}, "MISSING_CONFIDENCE"},
      {Json{{"x", 1}, {"y", 1}, {"confidence", 0.9}}, "MISSING_RECT"},
      {Json{{"x", 1},
            {"y", 1},
            {"confidence", 0.9},
            {"rect", {{"x", 1}, {"y", 1}, {"w", -1}, {"h", 1}}}},
       "MISSING_RECT_W"},
  };
  for (const auto& c : cases) {
    reset_script();
    on("locate_target", [&](const ToolCall&) { return ok(c.data); });
    const auto e = locate({"btn"});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text, c.code);
  }
}

TEST_F(LocateStep, AStopEndsTheCallAfterTheRunningToolCall) {
  StopToken token;
  on("locate_target", [&](const ToolCall&) {
    token.request_stop();
    return ok(locate_data(5, 5, 0.9, rect(0, 0, 10, 10)));
  });
  const auto r = locate({"btn", "other", "btn"}, {0, 0, 100, 100}, 0.8F, token);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_stop());
  EXPECT_EQ(calls_of("locate_target").size(), 1U);
  const auto results = ui_traces("tool.result");
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0]["error_code"], "ABORTED");
}

}  // namespace
}  // namespace runtime_test
