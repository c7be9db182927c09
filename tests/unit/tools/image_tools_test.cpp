// "locate_target" with its colour gate and "capture_template", on generated images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "logger/testing.h"
#include "tools/builtins/capture_template.h"
#include "tools/builtins/color_gate.h"
#include "tools/builtins/locate_target.h"
#include "tools_fixture.h"

#include "support/png_mat.h"

namespace {

using namespace tools_test;
using platform::Permission;
using platform::sim::SimWindow;
using tools::ToolResult;
namespace lt = tools::builtins::locate_target;
namespace ct = tools::builtins::capture_template;

// 0.9 as the tools write a 32-bit float.
double f32(float v) { return static_cast<double>(v); }

class LocateTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    haystack = texture(240, 180, 1);
    shot = write_png(captures() / "shot.png", haystack);
    write_png(template_root() / "btn.png", haystack(cv::Rect(60, 40, 30, 20)).clone());
  }
  ToolResult locate(Json args) {
    return executor().invoke("locate_target", "step-1", std::move(args));
  }
  Json base(std::string template_id = "btn") const {
    return Json{{"image_ref", shot}, {"template_id", std::move(template_id)}, {"threshold", 0.9}};
  }

  cv::Mat haystack;
  std::string shot;
};

TEST_F(LocateTest, FindsTheTemplateAndAnswersItsCentre) {
  ToolResult r = locate(base());
  ASSERT_TRUE(r.success) << r.error_code.value_or("") << r.data;
  const Json& d = r.data;
  EXPECT_EQ(d["x"], 75);
  EXPECT_EQ(d["y"], 50);
  EXPECT_EQ(d["rect"], (Json{{"x", 60}, {"y", 40}, {"w", 30}, {"h", 20}}));
  EXPECT_GE(d["confidence"].get<double>(), 0.99);
  EXPECT_EQ(d["method"], "template");
  EXPECT_EQ(d["image_ref"], shot);
  EXPECT_EQ(d["debug"]["best_score"], d["confidence"]);
  EXPECT_EQ(d["debug"]["best_scale"], 1.0);

  const Json& diag = d["diagnostics"];
  EXPECT_EQ(diag["method"], "opencv.native");
  EXPECT_EQ(diag["threshold"], f32(0.9f));
  EXPECT_EQ(diag["coord_space"], "screen");
  EXPECT_EQ(diag["offset_applied"], nullptr);
  EXPECT_EQ(diag["scales_tried"], (Json{1.0, 0.75, 1.25, 0.5, 1.5, 2.0}));
  EXPECT_EQ(diag["image"], (Json{{"ref", shot}, {"w", 240}, {"h", 180}}));
  EXPECT_EQ(diag["template"], (Json{{"id", "btn"}, {"w", 30}, {"h", 20}}));
  EXPECT_EQ(diag["best"]["x"], 60);
  EXPECT_EQ(diag["topk"].size(), 3u);
  EXPECT_EQ(diag["selected"]["source"], "best");
  EXPECT_FALSE(diag.contains("color_gate"));
}

TEST_F(LocateTest, OffsetModeAndMaxResults) {
  Json a = base("templates/btn.png");
  a["offset"] = {{"dx", 10}, {"dy", -4}};
  a["mode"] = "anchor";
  a["max_results"] = 3;
  ToolResult r = locate(a);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data["x"], 85);
  EXPECT_EQ(r.data["y"], 46);
  EXPECT_EQ(r.data["rect"], (Json{{"x", 70}, {"y", 36}, {"w", 30}, {"h", 20}}));
  EXPECT_EQ(r.data["method"], "anchor");
  EXPECT_EQ(r.data["diagnostics"]["offset_applied"], (Json{{"x", 10}, {"y", -4}}));

  for (const Json& offset : {Json{{"dx", 10.0}}, Json::object()}) {
    a = base();
    a["offset"] = offset;
    a["mode"] = "other";
    r = locate(a);
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.data["x"], 75);
    EXPECT_EQ(r.data["method"], "template");
    EXPECT_EQ(r.data["diagnostics"]["offset_applied"], (Json{{"x", 0}, {"y", 0}}));
  }
}

TEST_F(LocateTest, ArgumentErrorsInOrder) {
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "MISSING_IMAGE_REF"},
      {{{"image_ref", 5}, {"template_id", "btn"}}, "MISSING_IMAGE_REF"},
      {{{"image_ref", "x"}}, "MISSING_TEMPLATE_ID"},
      {{{"image_ref", "x"}, {"template_id", "btn"}, {"threshold", 1.5}}, "INVALID_THRESHOLD"},
      {{{"image_ref", "x"}, {"template_id", "btn"}, {"threshold", -0.1}}, "INVALID_THRESHOLD"},
      {{{"image_ref", "x"}, {"template_id", "btn"}, {"threshold", 1e300}}, "INVALID_THRESHOLD"},
      {{{"image_ref", "x"},
        {"template_id", "btn"},
        {"color_gate", {{"enabled", false}, {"max_hue_delta", 200}}}},
       "INVALID_COLOR_GATE"},
      {{{"image_ref", "x"}, {"template_id", "btn"}, {"color_gate", {{"min_coverage", 1e300}}}},
       "INVALID_COLOR_GATE"},
  };
  for (const auto& [args, code] : cases) {
    ToolResult r = locate(args);
    EXPECT_EQ(r.error_code, code) << args;
    EXPECT_EQ(r.data, Json::object());
  }
  // 1 written as an integer is a valid threshold; a text threshold counts as absent.
  Json a = base();
  a["threshold"] = 0;
  EXPECT_TRUE(locate(a).success);
  a["threshold"] = "0.99";
  ToolResult r = locate(a);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data["diagnostics"]["threshold"], 0.75);  // no settings file in this process
}

TEST_F(LocateTest, ScoresAgainstTheThreshold) {
  write_png(template_root() / "elsewhere.png", texture(30, 20, 99));
  ToolResult r = locate(base("elsewhere"));
  ASSERT_EQ(r.error_code, "LOCATE_LOW_CONF");
  EXPECT_TRUE(r.data["debug"]["best_score"].is_number());
  EXPECT_TRUE(r.data["debug"]["best_scale"].is_number());
  EXPECT_TRUE(r.data["diagnostics"].contains("best"));
  EXPECT_FALSE(r.data["diagnostics"].contains("selected"));

  // A best score equal to the threshold passes.
  Json a = base("elsewhere");
  a["threshold"] = r.data["debug"]["best_score"];
  EXPECT_TRUE(locate(a).success);
}

TEST_F(LocateTest, FilesOnlyFromTheTemplateAndCaptureFolders) {
  const fs::path outside = tmp / "outside.png";
  write_png(outside, haystack(cv::Rect(60, 40, 30, 20)).clone());
  fs::create_symlink(outside, template_root() / "leak.png");
  fs::create_symlink(tmp / "outside-shot.png", captures() / "leak-shot.png");
  write_png(tmp / "outside-shot.png", haystack);
  std::ofstream(captures() / "notes.png") << "not an image";
  write_png(template_root() / "shot-in-templates.png", haystack);

  struct Case {
    std::string image_ref;
    std::string template_id;
    std::string code;  // empty: success
  };
  const Case cases[] = {
      {shot, outside.string(), "TEMPLATE_REF_INVALID"},
      {shot, "../btn", "TEMPLATE_REF_INVALID"},
      {shot, "templates/../btn.png", "TEMPLATE_REF_INVALID"},
      {shot, "sub/btn.png", "TEMPLATE_REF_INVALID"},
      {shot, "leak", "TEMPLATE_REF_INVALID"},
      {shot, "missing", "TEMPLATE_NOT_FOUND"},
      {"shot.png", "btn", "IMAGE_REF_INVALID"},
      {(tmp / "outside-shot.png").string(), "btn", "IMAGE_REF_INVALID"},
      {(captures() / ".." / ".." / ".." / "outside-shot.png").string(), "btn", "IMAGE_REF_INVALID"},
      {(captures() / "leak-shot.png").string(), "btn", "IMAGE_REF_INVALID"},
      {"", "btn", "IMAGE_NOT_FOUND"},
      {(captures() / "gone.png").string(), "btn", "IMAGE_NOT_FOUND"},
      {(captures() / "notes.png").string(), "btn", "IMAGE_NOT_FOUND"},
      {(template_root() / "shot-in-templates.png").string(), "btn", ""},
  };
  for (const Case& c : cases) {
    ToolResult r =
        locate({{"image_ref", c.image_ref}, {"template_id", c.template_id}, {"threshold", 0.9}});
    if (c.code.empty()) {
      EXPECT_TRUE(r.success) << c.image_ref << " " << r.error_code.value_or("");
      continue;
    }
    EXPECT_EQ(r.error_code, c.code) << c.image_ref << " " << c.template_id;
    EXPECT_EQ(r.data["debug"], (Json{{"best_score", nullptr}, {"best_scale", nullptr}}));
    EXPECT_EQ(r.data["diagnostics"]["template"], (Json{{"id", c.template_id}}));
    EXPECT_FALSE(r.data["diagnostics"].contains("best"));
  }
}

TEST_F(LocateTest, WritesItsOwnTraceLines) {
  logger::testing::LineCapture capture;
  ASSERT_TRUE(locate(base()).success);
  EXPECT_FALSE(locate({{"image_ref", shot}}).success);
  std::vector<Json> lines;
  for (const Json& l : capture.json_lines())
    if (l["fields"]["message"] == "trace event") lines.push_back(l);
  ASSERT_EQ(lines.size(), 8u);
  // Executor, tool, tool, executor.
  EXPECT_EQ(lines[0]["fields"]["payload"]["tool"], "locate_target");
  EXPECT_EQ(lines[1]["fields"]["event"], "tool.invoke");
  EXPECT_EQ(lines[1]["fields"]["payload"], (Json{{"args", base()}, {"name", "locate_target"}}));
  EXPECT_EQ(lines[1]["fields"]["step_id"], "step-1");
  const Json& ok = lines[2]["fields"]["payload"];
  EXPECT_EQ(ok["name"], "locate_target");
  EXPECT_TRUE(ok["success"]);
  EXPECT_TRUE(ok["latency_ms"].is_number_unsigned());
  for (const char* key : {"mode", "template_id", "threshold", "image_ref", "x", "y", "rect",
                          "confidence", "best_score", "scale_factor", "debug", "diagnostics"})
    EXPECT_TRUE(ok["data"].contains(key)) << key;
  EXPECT_EQ(ok["data"]["mode"], "template");
  EXPECT_EQ(ok["data"]["scale_factor"], 1.0);
  EXPECT_EQ(lines[3]["fields"]["event"], "tool.result");
  EXPECT_TRUE(lines[3]["fields"]["payload"].contains("tool"));

  const Json& refused = lines[6]["fields"]["payload"];
  EXPECT_EQ(lines[6]["level"], "INFO");
  EXPECT_EQ(refused["error_code"], "MISSING_TEMPLATE_ID");
  EXPECT_FALSE(refused.contains("data"));
  EXPECT_EQ(lines[7]["level"], "WARN");
}

TEST_F(LocateTest, ColourGateAcceptsTheRightHueAndRefusesAnother) {
  // A red pattern, and a green one of the same grey levels elsewhere in another capture.
  const cv::Mat red = tinted(30, 20, cv::Scalar(0, 0, 255), 5);
  const cv::Mat green = tinted(30, 20, cv::Scalar(0, 130, 0), 5);
  cv::Mat with_red = texture(240, 180, 2), with_green = with_red.clone();
  red.copyTo(with_red(cv::Rect(100, 100, 30, 20)));
  green.copyTo(with_green(cv::Rect(100, 100, 30, 20)));
  write_png(template_root() / "red.png", red);
  const std::string red_shot = write_png(captures() / "red.png", with_red);
  const std::string green_shot = write_png(captures() / "green.png", with_green);

  Json a = {{"template_id", "red"}, {"threshold", 0.9}, {"color_gate", {{"enabled", true}}}};
  a["image_ref"] = red_shot;
  ToolResult r = locate(a);
  ASSERT_TRUE(r.success) << r.error_code.value_or("") << r.data;
  EXPECT_EQ(r.data["x"], 115);
  const Json& gate = r.data["diagnostics"]["color_gate"];
  EXPECT_EQ(gate["reason"], "ok");
  EXPECT_TRUE(gate["applied"]);
  EXPECT_TRUE(gate["passed"]);
  EXPECT_LT(gate["hue_delta"].get<double>(), 5.0);
  EXPECT_EQ(gate["max_hue_delta"], 20.0);
  EXPECT_EQ(gate["min_saturation"], f32(0.2f));

  a["image_ref"] = green_shot;
  r = locate(a);
  ASSERT_EQ(r.error_code, "LOCATE_COLOR_MISMATCH") << r.data;
  EXPECT_GE(r.data["debug"]["best_score"].get<double>(), 0.9);
  EXPECT_EQ(r.data["diagnostics"]["color_gate"]["reason"], "hue_delta");
  EXPECT_FALSE(r.data["diagnostics"]["color_gate"]["passed"]);
  EXPECT_EQ(r.data["diagnostics"]["selected"]["x"], 100);

  // Enabled given as a text leaves the gate off.
  a["color_gate"] = {{"enabled", "true"}};
  EXPECT_TRUE(locate(a).success);
}

// ---- the colour gate on its own ---------------------------------------------------------------

lt::RgbaImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  lt::RgbaImage img{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i)
    img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
  return img;
}

TEST(ColorStats, HueSaturationValueCoverage) {
  auto red = lt::compute_color_stats(solid(4, 4, {255, 0, 0, 255}), std::nullopt, 0.2f, 0.2f);
  ASSERT_TRUE(red);
  EXPECT_FLOAT_EQ(red->hue, 0.0f);
  EXPECT_FLOAT_EQ(red->saturation, 1.0f);
  EXPECT_FLOAT_EQ(red->value, 1.0f);
  EXPECT_FLOAT_EQ(red->coverage, 1.0f);
  auto magenta = lt::compute_color_stats(solid(2, 2, {255, 0, 255, 255}), std::nullopt, 0.2f, 0.2f);
  ASSERT_TRUE(magenta);
  EXPECT_NEAR(magenta->hue, 300.0f, 1e-3);

  EXPECT_FALSE(lt::compute_color_stats(solid(2, 2, {255, 0, 0, 15}), std::nullopt, 0.2f,
                                       0.2f));  // transparent
  EXPECT_FALSE(
      lt::compute_color_stats(solid(2, 2, {128, 128, 128, 255}), std::nullopt, 0.2f, 0.2f));
  auto grey = lt::compute_color_stats(solid(2, 2, {128, 128, 128, 255}), std::nullopt, 0.0f, 0.0f);
  ASSERT_TRUE(grey);
  EXPECT_FLOAT_EQ(grey->hue, 0.0f);

  lt::RgbaImage half = solid(4, 1, {0, 0, 255, 255});
  half.pixels[0] = half.pixels[1] = half.pixels[2] = 128;
  half.pixels[4] = half.pixels[5] = half.pixels[6] = 128;
  auto blue = lt::compute_color_stats(half, std::nullopt, 0.2f, 0.2f);
  ASSERT_TRUE(blue);
  EXPECT_NEAR(blue->hue, 240.0f, 1e-3);
  EXPECT_FLOAT_EQ(blue->coverage, 0.5f);

  EXPECT_FALSE(lt::compute_color_stats(half, lt::PixelRect{0, 0, 0, 1}, 0.2f, 0.2f));
  EXPECT_FALSE(lt::compute_color_stats(half, lt::PixelRect{2, 0, 3, 1}, 0.2f, 0.2f));
  EXPECT_FALSE(lt::compute_color_stats(half, lt::PixelRect{0xFFFFFFFFu, 0, 2, 1}, 0.2f, 0.2f));
  EXPECT_TRUE(lt::compute_color_stats(half, lt::PixelRect{2, 0, 2, 1}, 0.2f, 0.2f));
}

TEST(ColorGateSettings, DefaultsRangesAndOrder) {
  auto d = lt::parse_color_gate(nullptr);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->enabled);
  EXPECT_FLOAT_EQ(d->max_hue_delta, 20.0f);
  const std::pair<Json, bool> cases[] = {
      {{{"enabled", "true"}, {"max_hue_delta", "x"}}, true},
      {{{"max_hue_delta", 180}, {"min_saturation", 0}, {"min_value", 1}, {"min_coverage", 1}},
       true},
      {{{"max_hue_delta", 180.5}}, false},
      {{{"min_saturation", -0.01}}, false},
      {{{"min_value", 2}}, false},
      {{{"min_coverage", 1.01}}, false},
  };
  for (const auto& [value, ok] : cases)
    EXPECT_EQ(lt::parse_color_gate(&value).has_value(), ok) << value;
  Json off = {{"enabled", "true"}};
  EXPECT_FALSE(lt::parse_color_gate(&off)->enabled);
}

class ColorGateTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    // Left half red, right half blue, a grey block and a sparsely red block (BGR).
    cv::Mat img(60, 160, CV_8UC3, cv::Scalar(255, 0, 0));
    img(cv::Rect(0, 0, 80, 60)).setTo(cv::Scalar(0, 0, 255));
    img(cv::Rect(120, 40, 20, 20)).setTo(cv::Scalar(128, 128, 128));
    img(cv::Rect(140, 40, 20, 20)).setTo(cv::Scalar(128, 128, 128));
    img.at<cv::Vec3b>(45, 145) = cv::Vec3b(0, 0, 255);
    image = write_png(captures() / "gate.png", img);
    red_template =
        write_png(template_root() / "red.png", cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 255)));
  }
  static lt::LocateCandidate cand(std::int32_t x, std::int32_t y, float score, std::int32_t w = 10,
                                  std::int32_t h = 10) {
    return {"topk", x, y, w, h, score, 1.0f};
  }
  lt::ColorGateVerdict gate(const std::vector<lt::LocateCandidate>& ranked, std::string tpl = {}) {
    return lt::run_color_gate(tpl.empty() ? red_template : tpl, image, ranked, 0.7f,
                              lt::ColorGateArgs{.enabled = true});
  }
  std::string image, red_template;
};

TEST_F(ColorGateTest, ChoosesTheBestCandidateOfTheRightHue) {
  auto v = gate({cand(100, 10, 0.9f), cand(10, 10, 0.8f)});  // blue first, then red
  ASSERT_FALSE(v.error) << *v.error;
  EXPECT_EQ(v.chosen.x, 10);
  EXPECT_EQ(v.outcome->reason, "ok");
  EXPECT_TRUE(v.outcome->applied);
  EXPECT_TRUE(v.outcome->patch);
  EXPECT_FLOAT_EQ(*v.outcome->hue_delta, 0.0f);

  // Width 0 is examined as one pixel.
  v = gate({cand(10, 10, 0.9f, 0, 0)});
  ASSERT_FALSE(v.error);
  EXPECT_EQ(v.outcome->reason, "ok");
}

TEST_F(ColorGateTest, ReportsTheFirstVerdictWhenNonePasses) {
  const std::pair<std::vector<lt::LocateCandidate>, std::string> cases[] = {
      {{cand(100, 10, 0.9f), cand(110, 10, 0.8f)}, "hue_delta"},
      {{cand(-1, 10, 0.9f), cand(100, 10, 0.8f)}, "patch_oob"},
      {{cand(155, 10, 0.9f)}, "patch_oob"},
      {{cand(120, 40, 0.9f, 20, 20)}, "patch_no_color"},
      {{cand(140, 40, 0.9f, 20, 20)}, "patch_low_coverage"},
      {{cand(100, 10, 0.8f), cand(10, 10, 0.6f)},
       "hue_delta"},  // the red one is below the threshold
      {{cand(10, 10, 0.5f)}, "no_candidate"},
  };
  for (const auto& [ranked, reason] : cases) {
    auto v = gate(ranked);
    ASSERT_EQ(v.error, "LOCATE_COLOR_MISMATCH") << reason;
    ASSERT_TRUE(v.outcome);
    EXPECT_EQ(v.outcome->reason, reason);
    EXPECT_TRUE(v.outcome->applied);
    EXPECT_FALSE(v.outcome->passed);
    EXPECT_EQ(v.outcome->candidate->x, ranked.front().x) << reason;
    const Json payload = lt::color_gate_payload(*v.outcome);
    EXPECT_EQ(payload.contains("patch"), reason == "hue_delta" || reason == "patch_low_coverage")
        << reason;
    EXPECT_EQ(payload["hue_delta"].is_null(), reason != "hue_delta") << reason;
    EXPECT_TRUE(payload.contains("template"));
  }
}

TEST_F(ColorGateTest, TemplateWithoutColourStepsAside) {
  cv::Mat clear(10, 10, CV_8UC4, cv::Scalar(0, 0, 255, 0));
  const std::string transparent = write_png(template_root() / "clear.png", clear);
  cv::Mat sparse(10, 10, CV_8UC3, cv::Scalar(90, 90, 90));
  sparse.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 255);
  const std::string low = write_png(template_root() / "sparse.png", sparse);

  for (const auto& [tpl, reason] :
       {std::pair{transparent, "template_no_color"}, std::pair{low, "template_low_coverage"}}) {
    auto v = gate({cand(100, 10, 0.9f), cand(10, 10, 0.8f)}, tpl);
    ASSERT_FALSE(v.error);
    EXPECT_EQ(v.outcome->reason, reason);
    EXPECT_FALSE(v.outcome->applied);
    EXPECT_TRUE(v.outcome->passed);
    EXPECT_EQ(v.chosen.x, 100);  // the top-ranked candidate
    EXPECT_EQ(v.outcome->template_stats.has_value(),
              std::string(reason) == "template_low_coverage");
  }
}

TEST_F(ColorGateTest, UnreadableFiles) {
  std::ofstream(template_root() / "text.png") << "text";
  EXPECT_EQ(gate({cand(0, 0, 0.9f)}, (template_root() / "text.png").string()).error,
            "TEMPLATE_NOT_FOUND");
  EXPECT_EQ(lt::run_color_gate(red_template, (captures() / "gone.png").string(), {cand(0, 0, 0.9f)},
                               0.7f, {.enabled = true})
                .error,
            "IMAGE_NOT_FOUND");
  std::ofstream(captures() / "text.png") << "text";
  auto v = lt::run_color_gate(red_template, (captures() / "text.png").string(), {cand(0, 0, 0.9f)},
                              0.7f, {.enabled = true});
  EXPECT_EQ(v.error, "IMAGE_OPEN_FAILED");
  EXPECT_FALSE(v.outcome);
}

// The gate reads images without the matcher's library: every layout a PNG file can store
// (grey, colour, with alpha; 8 or 16 bits) reads as the RGBA pixels OpenCV's conversions give.
TEST_F(ColorGateTest, EveryStoredLayoutReadsAsOpenCvConvertsIt) {
  cv::Mat bgra8(3, 5, CV_8UC4);
  cv::randu(bgra8, 0, 256);
  cv::Mat bgra16(3, 5, CV_16UC4);
  cv::randu(bgra16, 0, 65536);
  bgra16.at<cv::Vec4w>(0, 0) = {128, 385, 65535, 0};  // just below and above a rounding edge
  const struct {
    const char* name;
    cv::Mat stored;
    int to_rgba;
  } cases[] = {
      {"grey8", bgra8.reshape(1, 0).colRange(0, 5).clone(), cv::COLOR_GRAY2RGBA},
      {"bgr8",
       [&] {
         cv::Mat m;
         cv::cvtColor(bgra8, m, cv::COLOR_BGRA2BGR);
         return m;
       }(),
       cv::COLOR_BGR2RGBA},
      {"bgra8", bgra8, cv::COLOR_BGRA2RGBA},
      {"grey16", bgra16.reshape(1, 0).colRange(0, 5).clone(), cv::COLOR_GRAY2RGBA},
      {"bgra16", bgra16, cv::COLOR_BGRA2RGBA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_png(captures() / (std::string(c.name) + ".png"), c.stored);
    cv::Mat eight = c.stored;
    if (c.stored.depth() == CV_16U) c.stored.convertTo(eight, CV_8U, 1.0 / 257.0);
    cv::Mat want;
    cv::cvtColor(eight, want, c.to_rgba);
    auto got = lt::load_image_rgba(path);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->width, 5u);
    ASSERT_EQ(got->height, 3u);
    const cv::Mat got_mat(3, 5, CV_8UC4, got->pixels.data());
    EXPECT_EQ(cv::norm(got_mat, want, cv::NORM_INF), 0.0);
  }
}

TEST_F(ColorGateTest, HueDistanceWrapsAround) {
  const std::string tpl =
      write_png(template_root() / "rose.png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(42, 0, 255)));
  cv::Mat img(10, 10, CV_8UC3, cv::Scalar(0, 42, 255));  // hue about 10, the template about 350
  const std::string orange = write_png(captures() / "orange.png", img);
  auto v = lt::run_color_gate(tpl, orange, {cand(0, 0, 0.9f)}, 0.7f, {.enabled = true});
  ASSERT_FALSE(v.error) << v.outcome->reason;
  EXPECT_NEAR(*v.outcome->hue_delta, 19.76f, 0.01f);
}

// ---- capture_template --------------------------------------------------------------------------

class CaptureTemplateTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    sim->add_window(SimWindow{.number = 11,
                              .pid = 42,
                              .owner = "Editor",
                              .title = "notes",
                              .frame = {100, 200, 300, 200},
                              .color = platform::sim::bgra(10, 200, 30)});
    source = write_png(captures() / "snap.png", texture(100, 50, 3));
  }
  ToolResult capture(Json args, std::optional<tools::WindowGuardSpec> window = {}) {
    auto exec = executor();
    exec.window_guard = std::move(window);
    return exec.invoke("capture_template", std::nullopt, std::move(args));
  }
  std::string source;
};

TEST(CaptureTemplateRect, ParsedAndChecked) {
  const std::pair<Json, std::optional<pavro::config::CaptureRect>> cases[] = {
      {{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}, pavro::config::CaptureRect{1, 2, 3, 4}},
      {{{"x", -0.4}, {"y", 0}, {"w", 2.5}, {"h", 1}}, pavro::config::CaptureRect{0, 0, 3, 1}},
      {{{"x", 0}, {"y", 0}, {"w", 0.4}, {"h", 1}}, std::nullopt},
      {{{"x", -1}, {"y", 0}, {"w", 1}, {"h", 1}}, std::nullopt},
      {{{"x", 0}, {"y", 0}, {"w", 0}, {"h", 1}}, std::nullopt},
      {{{"x", 3000000000ll}, {"y", 0}, {"w", 1}, {"h", 1}}, std::nullopt},
      {{{"x", "1"}, {"y", 0}, {"w", 1}, {"h", 1}}, std::nullopt},
      {{{"x", 0}, {"y", 0}, {"w", 1}}, std::nullopt},
      {Json::array({0, 0, 1, 1}), std::nullopt},
  };
  for (const auto& [rect, expected] : cases) EXPECT_EQ(ct::parse_rect(&rect), expected) << rect;
  EXPECT_EQ(ct::parse_rect(nullptr), std::nullopt);
}

TEST(CaptureTemplateName, CleanedIntoTheFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"my button!", "my_button"},
      {"___", ""},
      {"!?.", ""},
      {"", ""},
      {"aéb", "a_b"},
      {"a😀b", "a_b"},
      {"-x_y-", "-x_y-"},
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(ct::clean_name(name), cleaned) << name;
  EXPECT_EQ(ct::template_file_name("ok", 1700000000000, 3), "tpl_ok_1700000000000_3.png");
  EXPECT_EQ(ct::template_file_name("", 5, 1), "tpl_5_1.png");

  // A long name is shortened, keeping its start and a hash of the whole, so the file name
  // stays within what every file system takes; names up to the limit stay whole.
  const std::string fits(ct::kMaxNamePart, 'n');
  EXPECT_EQ(ct::template_file_name(fits, 5, 1), "tpl_" + fits + "_5_1.png");
  const std::string a = std::string(300, 'a') + "x", b = std::string(300, 'a') + "y";
  const std::string name_a = ct::template_file_name(a, 1700000000000, 18446744073709551615ULL);
  EXPECT_LE(name_a.size(), 143U);
  EXPECT_TRUE(std::regex_match(
      name_a, std::regex("tpl_a{47}_[0-9a-f]{16}_1700000000000_18446744073709551615\\.png")))
      << name_a;
  EXPECT_NE(name_a, ct::template_file_name(b, 1700000000000, 18446744073709551615ULL));
}

TEST_F(CaptureTemplateTest, CropsAGivenImage) {
  const std::uint64_t seq = ct::NEXT_TEMPLATE_SEQ.load();
  ToolResult r = capture({{"rect", {{"x", 90}, {"y", 0}, {"w", 10}, {"h", 50}}},
                          {"image_ref", source},
                          {"name", "my button!"}});
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  EXPECT_EQ(r.data["template_w"], 10);
  EXPECT_EQ(r.data["template_h"], 50);
  const std::string ref = r.data["template_ref"];
  EXPECT_TRUE(std::regex_match(
      ref, std::regex("templates/tpl_my_button_[0-9]+_" + std::to_string(seq) + "\\.png")))
      << ref;
  const fs::path path = r.data["template_path"].get<std::string>();
  EXPECT_EQ(path, template_root() / ref.substr(10));
  cv::Mat written = pavro_test::read_png(path.string());
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.cols, 10);
  EXPECT_EQ(written.rows, 50);
  cv::Mat original = pavro_test::read_png(source);
  EXPECT_EQ(cv::norm(written, original(cv::Rect(90, 0, 10, 50)), cv::NORM_INF), 0.0);

  // The next call takes the next number, also when it fails after the folder step.
  EXPECT_EQ(capture({{"rect", {{"x", 91}, {"y", 0}, {"w", 10}, {"h", 50}}}, {"image_ref", source}})
                .error_code,
            "CAPTURE_INVALID_RECT");
  r = capture({{"rect", {{"x", 0}, {"y", 0}, {"w", 20}, {"h", 20}}},
               {"image_ref", source},
               {"name", "___"}});
  ASSERT_TRUE(r.success);
  EXPECT_TRUE(
      std::regex_match(r.data["template_ref"].get<std::string>(),
                       std::regex("templates/tpl_[0-9]+_" + std::to_string(seq + 2) + "\\.png")));
  // A malformed rectangle is refused before a number is taken.
  EXPECT_EQ(capture({{"rect", {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 1}}}, {"image_ref", source}})
                .error_code,
            "CAPTURE_INVALID_RECT");
  EXPECT_EQ(ct::NEXT_TEMPLATE_SEQ.load(), seq + 3);
}

// A name longer than the file system takes used to fail the write; templates are private.
TEST_F(CaptureTemplateTest, LongNamesAreShortenedAndTemplatesArePrivate) {
  const ToolResult r = capture({{"rect", {{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}}},
                                {"image_ref", source},
                                {"name", std::string(400, 'b')}});
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  const std::string path = r.data["template_path"];
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_TRUE(r.data["template_ref"].get<std::string>().starts_with("templates/tpl_bbb"));
}

// An image whose header declares more pixels than are decoded is refused with its own code,
// before its pixels are read.
TEST_F(CaptureTemplateTest, ImagesAboveThePixelLimitAreRefused) {
  std::string bmp = "BM";
  bmp.resize(54, '\0');
  const auto le32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  le32(14, 40);
  le32(18, 8000);  // 8000 x 8000: 64 million pixels
  le32(22, 8000);
  std::ofstream(captures() / "huge.bmp", std::ios::binary) << bmp;
  EXPECT_EQ(capture({{"rect", {{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}}},
                     {"image_ref", (captures() / "huge.bmp").string()}})
                .error_code,
            "CAPTURE_IMAGE_TOO_LARGE");
}

TEST_F(CaptureTemplateTest, ImageMustBeReadableAndInsideTheFolders) {
  const Json rect = {{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}};
  std::ofstream(captures() / "text.png") << "text";
  write_png(tmp / "elsewhere.png", texture(20, 20, 4));
  const std::pair<std::string, std::string> cases[] = {
      {(captures() / "gone.png").string(), "CAPTURE_IMAGE_NOT_FOUND"},
      {(captures() / "text.png").string(), "CAPTURE_IMAGE_NOT_FOUND"},
      {(tmp / "elsewhere.png").string(), "IMAGE_REF_INVALID"},
      {"snap.png", "IMAGE_REF_INVALID"},
  };
  for (const auto& [image_ref, code] : cases)
    EXPECT_EQ(capture({{"rect", rect}, {"image_ref", image_ref}}).error_code, code) << image_ref;
  std::size_t templates = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(template_root())) ++templates;
  EXPECT_EQ(templates, 0u);  // failures leave no file behind
}

TEST_F(CaptureTemplateTest, CapturesTheWindowItself) {
  tools::WindowGuardSpec window;
  window.hwnd = 11;
  window.pid = 42;
  // The window's face, with a dark block at (20, 40) to (30, 50) inside it.
  sim->update_window(11, [](SimWindow& w) {
    platform::Image face{.width = 60, .height = 80, .bytes_per_row = 60 * 4};
    face.data.resize(face.bytes_per_row * face.height);
    for (std::size_t y = 0; y < face.height; ++y)
      for (std::size_t x = 0; x < face.width; ++x) {
        const bool dark = x >= 20 && x < 30 && y >= 40 && y < 50;
        const auto c = dark ? platform::sim::bgra(0, 0, 0) : w.color;
        std::copy(c.begin(), c.end(), face.data.begin() + y * face.bytes_per_row + x * 4);
      }
    w.content = std::move(face);
  });
  // An image_ref that is not a text is ignored.
  ToolResult r =
      capture({{"rect", {{"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}}}, {"image_ref", 5}}, window);
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  EXPECT_EQ(r.data["template_w"], 30);
  EXPECT_EQ(r.data["template_h"], 40);
  cv::Mat png = pavro_test::read_png(r.data["template_path"].get<std::string>());
  ASSERT_EQ(png.cols, 30);
  EXPECT_EQ(png.at<cv::Vec4b>(5, 5), cv::Vec4b(30, 200, 10, 255));

  EXPECT_EQ(capture({{"rect", {{"x", 1900}, {"y", 0}, {"w", 30}, {"h", 40}}}}).error_code,
            "CAPTURE_INVALID_RECT");
  EXPECT_EQ(capture({{"rect", {{"x", 250}, {"y", 0}, {"w", 100}, {"h", 40}}}}, window).error_code,
            "CAPTURE_INVALID_RECT");
  sim->set_permission(Permission::screen_recording, false);
  EXPECT_EQ(capture({{"rect", {{"x", 0}, {"y", 0}, {"w", 30}, {"h", 40}}}}).error_code,
            "CAPTURE_PERMISSION_DENIED");
}

// A region of one plain colour has no detail to find: where it is made, the capture refuses
// it with its own code and keeps no file (it used to be kept, and then "found" at the first
// place of any screen); a flat template already on disk is refused by the locate tool.
TEST_F(CaptureTemplateTest, ARegionWithoutDetailIsRefusedAndNothingIsKept) {
  cv::Mat snapshot = texture(100, 50, 3);
  snapshot(cv::Rect(0, 0, 40, 30)).setTo(cv::Scalar(0, 0, 255));
  cv::Mat almost = snapshot(cv::Rect(50, 0, 40, 30));
  almost.setTo(cv::Scalar(90, 90, 90));
  almost(cv::Rect(0, 0, 40, 15)).setTo(cv::Scalar(91, 91, 91));  // one level: no detail
  const std::string shot = write_png(captures() / "flat.png", snapshot);
  tools::WindowGuardSpec window;
  window.hwnd = 11;  // a plain window face
  const struct {
    const char* what;
    Json args;
    std::optional<tools::WindowGuardSpec> window;
  } cases[] = {
      {"plain red of a snapshot",
       {{"rect", {{"x", 2}, {"y", 2}, {"w", 30}, {"h", 20}}}, {"image_ref", shot}},
       {}},
      {"one pixel",
       {{"rect", {{"x", 60}, {"y", 40}, {"w", 1}, {"h", 1}}}, {"image_ref", shot}},
       {}},
      {"two levels one step apart",
       {{"rect", {{"x", 50}, {"y", 0}, {"w", 40}, {"h", 30}}}, {"image_ref", shot}},
       {}},
      {"a plain window, captured",
       {{"rect", {{"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}}}},
       window},
  };
  for (const auto& c : cases) {
    ToolResult r = capture(c.args, c.window);
    EXPECT_EQ(r.error_code, "TEMPLATE_NO_DETAIL") << c.what;
    EXPECT_EQ(r.message, "rect: the region has no detail to find (it is one plain colour)");
    EXPECT_EQ(r.data, Json::object());
  }
  EXPECT_TRUE(fs::is_empty(template_root()));
  // Beside them, detail is kept.
  EXPECT_TRUE(capture({{"rect", {{"x", 30}, {"y", 20}, {"w", 30}, {"h", 20}}}, {"image_ref", shot}})
                  .success);

  // A plain red template made before, looked for on a screen with no red: refused, where the
  // first place of the screen used to be answered with confidence 1.
  write_png(template_root() / "red.png", cv::Mat(40, 40, CV_8UC3, cv::Scalar(0, 0, 255)));
  const std::string screen = write_png(captures() / "screen.png", texture(240, 180, 5));
  ToolResult r = executor().invoke(
      "locate_target", std::nullopt,
      {{"image_ref", screen}, {"template_id", "templates/red.png"}, {"threshold", 0.5}});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_code, "TEMPLATE_NO_DETAIL");
  EXPECT_EQ(r.data["debug"]["best_score"], nullptr);
}

// An offset beyond the signed 32-bit range is refused rather than cut to its low bits, which
// would move the answer somewhere else; an offset that is not an integer still moves nothing.
TEST_F(LocateTest, OffsetsBeyondThirtyTwoBitsAreRefused) {
  for (const char* key : {"dx", "dy"}) {
    Json a = base();
    a["offset"] = {{key, (std::int64_t{1} << 32) + 10}};
    ToolResult r = locate(a);
    EXPECT_EQ(r.error_code, "INVALID_PARAMS") << key;
    EXPECT_EQ(r.data, Json::object());
    EXPECT_EQ(r.message.rfind(std::string("offset.") + key + ": must be an integer within", 0), 0u)
        << r.message;
  }
}

}  // namespace
