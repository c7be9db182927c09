#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "perception/image_detail.h"
#include "perception/multi_scale.h"
#include "perception/ocv_match.h"
#include "unit/perception/image_fixtures.h"

namespace {

using perception::match_template_files;
using perception::MatchExecution;
using perception::OCV_MATCH_BAD_ARGUMENT;
using perception::OCV_MATCH_FAILED;
using perception::OCV_MATCH_HAYSTACK_UNREADABLE;
using perception::OCV_MATCH_OK;
using perception::ocv_match_template_multi_scale;
using perception::OCV_MATCH_TEMPLATE_NO_DETAIL;
using perception::OCV_MATCH_TEMPLATE_UNDECODABLE;
using perception::OCV_MATCH_TEMPLATE_UNREADABLE;
using perception::OcvMatchResult;
using perception_test::ImageDir;
using perception_test::smooth_texture;

constexpr std::array<float, 6> kLocateScales{1.0F, 0.75F, 1.25F, 0.5F, 1.5F, 2.0F};

// A result record filled with a pattern, to see what the matcher wrote.
OcvMatchResult sentinel() {
  OcvMatchResult r;
  std::memset(&r, 0xA5, sizeof r);
  return r;
}

bool untouched(const OcvMatchResult& r) {
  const OcvMatchResult s = sentinel();
  return std::memcmp(&r, &s, sizeof r) == 0;
}

std::vector<float> tried(const OcvMatchResult& r) {
  return {r.tried_scales, r.tried_scales + r.tried_count};
}

class Matcher : public ImageDir {
 protected:
  // A 320x200 textured haystack and a 40x30 template cut from it at (150, 90).
  void SetUp() override {
    ImageDir::SetUp();
    haystack_img_ = smooth_texture(320, 200, 3, 7);
    haystack_ = write("haystack.png", haystack_img_);
    template_ = write("template.png", haystack_img_(cv::Rect(150, 90, 40, 30)).clone());
  }
  int match(const std::vector<float>& scales, OcvMatchResult& out) {
    return ocv_match_template_multi_scale(haystack_.c_str(), template_.c_str(), scales.data(),
                                          static_cast<int>(scales.size()), &out);
  }
  cv::Mat haystack_img_;
  std::string haystack_;
  std::string template_;
};

TEST_F(Matcher, BadArgumentsAnswerFourBeforeAnyFileIsRead) {
  const std::string missing = path("missing.png");
  const float scales[] = {1.0F};
  struct Case {
    const char* hay;
    const char* tpl;
    const float* scales;
    int count;
    bool null_out;
  };
  const Case cases[] = {
      {nullptr, missing.c_str(), scales, 1, false},
      {missing.c_str(), nullptr, scales, 1, false},
      {missing.c_str(), missing.c_str(), nullptr, 1, false},
      {missing.c_str(), missing.c_str(), scales, 1, true},
      {missing.c_str(), missing.c_str(), scales, 0, false},
      {missing.c_str(), missing.c_str(), scales, -3, false},
  };
  for (const Case& c : cases) {
    OcvMatchResult out = sentinel();
    EXPECT_EQ(ocv_match_template_multi_scale(c.hay, c.tpl, c.scales, c.count,
                                             c.null_out ? nullptr : &out),
              OCV_MATCH_BAD_ARGUMENT);
    EXPECT_TRUE(untouched(out));
  }
}

TEST_F(Matcher, UnreadableFilesAnswerOneForTheHaystackFirstThenTwo) {
  const std::string missing = path("missing.png");
  std::ofstream(path("garbage.png")) << "not a png at all";
  ASSERT_EQ(::mkfifo(path("fifo.png").c_str(), 0600), 0);
  const float scales[] = {1.0F};
  struct Case {
    std::string hay, tpl;
    int code;
  };
  const Case cases[] = {
      {missing, missing, OCV_MATCH_HAYSTACK_UNREADABLE},
      {missing, template_, OCV_MATCH_HAYSTACK_UNREADABLE},
      {path("garbage.png"), template_, OCV_MATCH_HAYSTACK_UNREADABLE},
      {dir_.string(), template_, OCV_MATCH_HAYSTACK_UNREADABLE},
      {path("fifo.png"), template_, OCV_MATCH_HAYSTACK_UNREADABLE},  // must not block
      {haystack_, missing, OCV_MATCH_TEMPLATE_UNREADABLE},
      // The file is there but is no image: its own code, so that the user hears that the
      // template is damaged rather than missing.
      {haystack_, path("garbage.png"), OCV_MATCH_TEMPLATE_UNDECODABLE},
  };
  for (const Case& c : cases) {
    OcvMatchResult out = sentinel();
    EXPECT_EQ(ocv_match_template_multi_scale(c.hay.c_str(), c.tpl.c_str(), scales, 1, &out), c.code)
        << c.hay << " / " << c.tpl;
    EXPECT_TRUE(untouched(out));
  }
}

TEST_F(Matcher, FindsACutOutTemplateExactlyAtScaleOne) {
  OcvMatchResult out = sentinel();
  ASSERT_EQ(match({1.0F}, out), OCV_MATCH_OK);
  EXPECT_EQ(out.best_x, 150);
  EXPECT_EQ(out.best_y, 90);
  EXPECT_EQ(out.best_w, 40);
  EXPECT_EQ(out.best_h, 30);
  EXPECT_NEAR(out.best_score, 1.0F, 1e-4);
  EXPECT_EQ(out.best_scale, 1.0F);
  EXPECT_EQ(out.haystack_w, 320);
  EXPECT_EQ(out.haystack_h, 200);
  EXPECT_EQ(out.template_w, 40);
  EXPECT_EQ(out.template_h, 30);
  EXPECT_EQ(tried(out), std::vector<float>{1.0F});
  ASSERT_EQ(out.topk_count, 1);
  EXPECT_EQ(out.topk[0].score, out.best_score);
  EXPECT_EQ(out.topk[0].x, 150);
  EXPECT_EQ(out.topk[0].y, 90);
  // Entries past the counts are left as the caller passed them.
  const OcvMatchResult s = sentinel();
  EXPECT_EQ(std::memcmp(&out.tried_scales[1], &s.tried_scales[1], sizeof(float) * 15), 0);
  EXPECT_EQ(std::memcmp(&out.topk[1], &s.topk[1], sizeof(perception::Candidate) * 2), 0);
}

// The template is the patch at (x, y) shrunk or grown by 1/s: matching at scale s brings it
// back to the patch's size and place.
TEST_F(Matcher, FindsARescaledTemplateAtItsScale) {
  const cv::Mat base = smooth_texture(480, 320, 3, 11, 3.0);
  const std::string hay = write("base.png", base);
  const cv::Rect patch(201, 133, 96, 72);
  for (const float s : {0.75F, 1.5F}) {
    cv::Mat tpl;
    cv::resize(base(patch), tpl, cv::Size(), 1.0 / s, 1.0 / s, cv::INTER_AREA);
    const std::string tpl_path = write("scaled.png", tpl);
    OcvMatchResult out{};
    ASSERT_EQ(ocv_match_template_multi_scale(hay.c_str(), tpl_path.c_str(), kLocateScales.data(), 6,
                                             &out),
              OCV_MATCH_OK);
    EXPECT_EQ(out.best_scale, s);
    EXPECT_EQ(out.best_x, patch.x) << "scale " << s;
    EXPECT_EQ(out.best_y, patch.y) << "scale " << s;
    EXPECT_EQ(out.best_w, patch.width);
    EXPECT_EQ(out.best_h, patch.height);
    EXPECT_GT(out.best_score, 0.97F);
    EXPECT_EQ(out.template_w, tpl.cols);
  }
}

TEST_F(Matcher, SkipsScalesThatCannotBeMatched) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> scales;
    int code;
    std::vector<float> tried;
  };
  const Case cases[] = {
      {{0.0F, -1.0F}, OCV_MATCH_FAILED, {}},
      {{-0.0F}, OCV_MATCH_FAILED, {}},
      {{nan}, OCV_MATCH_FAILED, {}},
      {{9.0F}, OCV_MATCH_FAILED, {}},   // 360x270 does not fit in 320x200
      {{1e30F}, OCV_MATCH_FAILED, {}},  // far too large: skipped before any resize
      // A side rounding to 0 pixels or a factor that is not a number skips that scale only.
      {{0.01F, 1.0F}, OCV_MATCH_OK, {1.0F}},
      {{nan, 1.0F, inf, -inf}, OCV_MATCH_OK, {1.0F}},
      {{0.0F, 0.5F, -2.0F, 1.0F}, OCV_MATCH_OK, {0.5F, 1.0F}},
  };
  for (const Case& c : cases) {
    OcvMatchResult out = sentinel();
    EXPECT_EQ(match(c.scales, out), c.code) << testing::PrintToString(c.scales);
    if (c.code == OCV_MATCH_OK) {
      EXPECT_EQ(tried(out), c.tried);
      EXPECT_EQ(out.best_x, 150);
    } else {
      EXPECT_TRUE(untouched(out));
    }
  }
}

TEST_F(Matcher, ScalesWhereTheTemplateDoesNotFitAreSkipped) {
  // 100x40 template: at 2.0 it is 200x80, which fits 200x100 exactly but not 180x100.
  const cv::Mat tex = smooth_texture(200, 100, 1, 3);
  const std::string tpl = write("t100.png", tex(cv::Rect(20, 30, 100, 40)).clone());
  const std::string narrow = write("h180.png", tex(cv::Rect(0, 0, 180, 100)).clone());
  const std::string wide = write("h200.png", tex);
  OcvMatchResult out{};
  ASSERT_EQ(
      ocv_match_template_multi_scale(narrow.c_str(), tpl.c_str(), kLocateScales.data(), 6, &out),
      OCV_MATCH_OK);
  EXPECT_EQ(tried(out), (std::vector<float>{1.0F, 0.75F, 1.25F, 0.5F, 1.5F}));
  EXPECT_EQ(out.topk_count, 3);
  ASSERT_EQ(
      ocv_match_template_multi_scale(wide.c_str(), tpl.c_str(), kLocateScales.data(), 6, &out),
      OCV_MATCH_OK);
  EXPECT_EQ(tried(out), (std::vector<float>(kLocateScales.begin(), kLocateScales.end())));

  const std::string small = write("h90.png", tex(cv::Rect(0, 0, 90, 100)).clone());
  const float one[] = {1.0F, 1.25F};
  EXPECT_EQ(ocv_match_template_multi_scale(small.c_str(), tpl.c_str(), one, 2, &out),
            OCV_MATCH_FAILED);
}

TEST_F(Matcher, KeepsSixteenTriedScalesAndTheThreeBestCandidates) {
  std::vector<float> scales;
  for (int i = 0; i < 20; ++i) scales.push_back(0.6F + 0.04F * static_cast<float>(i));
  OcvMatchResult out{};
  ASSERT_EQ(match(scales, out), OCV_MATCH_OK);
  EXPECT_EQ(tried(out), std::vector<float>(scales.begin(), scales.begin() + 16));
  ASSERT_EQ(out.topk_count, 3);
  EXPECT_GE(out.topk[0].score, out.topk[1].score);
  EXPECT_GE(out.topk[1].score, out.topk[2].score);
  EXPECT_EQ(out.topk[0].score, out.best_score);
  EXPECT_EQ(out.topk[0].scale, 1.0F);  // 0.6 + 0.04 * 10
  EXPECT_EQ(out.best_scale, 1.0F);
  for (int i = 0; i < 3; ++i) {
    const auto& c = out.topk[i];
    EXPECT_EQ(c.w, static_cast<int>(std::lround(40.0 * c.scale))) << i;
    EXPECT_EQ(c.h, static_cast<int>(std::lround(30.0 * c.scale))) << i;
  }
}

TEST_F(Matcher, ANegativeBestScoreIsNoMatch) {
  // Every window of a falling ramp anti-correlates with a rising ramp, at every scale.
  cv::Mat falling(60, 256, CV_8UC1), rising(20, 40, CV_8UC1);
  for (int x = 0; x < falling.cols; ++x) falling.col(x).setTo(255 - x);
  for (int x = 0; x < rising.cols; ++x) rising.col(x).setTo(x * 6);
  const std::string hay = write("falling.png", falling);
  const std::string tpl = write("rising.png", rising);
  OcvMatchResult out = sentinel();
  EXPECT_EQ(ocv_match_template_multi_scale(hay.c_str(), tpl.c_str(), kLocateScales.data(), 6, &out),
            OCV_MATCH_FAILED);
  EXPECT_TRUE(untouched(out));
}

TEST_F(Matcher, ChannelsAndDepths) {
  const cv::Mat bgra = smooth_texture(200, 120, 4, 5);
  cv::Mat gray;
  cv::cvtColor(bgra, gray, cv::COLOR_BGRA2GRAY);
  cv::Mat bgra_alpha = bgra.clone();  // alpha is dropped by the grey conversion
  std::vector<cv::Mat> planes;
  cv::split(bgra_alpha, planes);
  planes[3].setTo(40);
  cv::merge(planes, bgra_alpha);
  cv::Mat deep;
  bgra.convertTo(deep, CV_16UC4, 257.0);
  const cv::Rect cut(60, 40, 32, 24);
  struct Case {
    const char* name;
    cv::Mat hay;
    cv::Mat tpl;
    int code;
  };
  const Case cases[] = {
      {"bgra", bgra_alpha, bgra(cut).clone(), OCV_MATCH_OK},
      {"gray", gray, gray(cut).clone(), OCV_MATCH_OK},
      {"gray tpl in bgra", bgra, gray(cut).clone(), OCV_MATCH_OK},
      {"16-bit", deep, deep(cut).clone(), OCV_MATCH_FAILED},
      {"16-bit tpl only", bgra, deep(cut).clone(), OCV_MATCH_FAILED},
  };
  // A grey-with-alpha PNG (which cv::imwrite cannot produce) is expanded by the PNG reader
  // to four channels, so it is matched on its grey like any other picture.
  {
    const std::string hay = perception_test::write_gray_alpha_png(path("ga.png"), gray);
    const std::string tpl = write("t.png", gray(cut).clone());
    OcvMatchResult out{};
    const float scales[] = {1.0F};
    ASSERT_EQ(ocv_match_template_multi_scale(hay.c_str(), tpl.c_str(), scales, 1, &out),
              OCV_MATCH_OK);
    EXPECT_EQ(out.best_x, cut.x);
    EXPECT_EQ(out.best_y, cut.y);
  }
  for (const Case& c : cases) {
    const std::string hay = write("h.png", c.hay);
    const std::string tpl = write("t.png", c.tpl);
    OcvMatchResult out = sentinel();
    const float scales[] = {1.0F};
    ASSERT_EQ(ocv_match_template_multi_scale(hay.c_str(), tpl.c_str(), scales, 1, &out), c.code)
        << c.name;
    if (c.code == OCV_MATCH_OK) {
      EXPECT_EQ(out.best_x, cut.x) << c.name;
      EXPECT_EQ(out.best_y, cut.y) << c.name;
    } else {
      EXPECT_TRUE(untouched(out)) << c.name;
    }
  }
}

// --- Parallel execution gives the serial answer, bit for bit ---

TEST(CorrelationBands, CoverTheMapWithFullBlocks) {
  for (const auto bands_of :
       {perception::correlation_row_bands, perception::correlation_col_bands}) {
    EXPECT_TRUE(bands_of(0, 10).empty());
    EXPECT_TRUE(bands_of(10, 0).empty());
    // A map shorter than one block is one band.
    EXPECT_EQ(bands_of(48, 100), (std::vector<perception::RowBand>{{0, 100}}));
    for (const int tpl_side : {1, 12, 24, 36, 48, 60, 72, 96, 200}) {
      for (const int map_side : {1, 223, 224, 500, 1033, 1081 - tpl_side, 1921 - tpl_side}) {
        const auto bands = bands_of(tpl_side, map_side);
        ASSERT_FALSE(bands.empty());
        int next = 0;
        for (const auto& b : bands) {
          EXPECT_EQ(b.first, next);
          EXPECT_GE(b.count, bands.front().count);  // no band shorter than a block
          next += b.count;
        }
        EXPECT_EQ(next, map_side) << tpl_side << " " << map_side;
      }
    }
  }
}

// Tiles (a row band by a column band) matched on their own give the whole map, bit for bit.
TEST(CorrelationBands, TiledCorrelationEqualsTheWholeMapBitForBit) {
  const cv::Mat hay = perception_test::smooth_texture(1100, 700, 1, 21, 1.5);
  for (const cv::Size tpl_size :
       {cv::Size(32, 24), cv::Size(48, 36), cv::Size(64, 48), cv::Size(96, 72), cv::Size(128, 96),
        cv::Size(150, 13), cv::Size(13, 150)}) {
    const cv::Mat tpl = hay(cv::Rect(cv::Point(100, 200), tpl_size)).clone();
    cv::Mat whole;
    cv::matchTemplate(hay, tpl, whole, cv::TM_CCOEFF_NORMED);
    const auto rows = perception::correlation_row_bands(tpl.rows, whole.rows);
    const auto cols = perception::correlation_col_bands(tpl.cols, whole.cols);
    cv::Mat tiled(whole.size(), CV_32F, cv::Scalar(-7));
    for (const auto& r : rows) {
      for (const auto& c : cols) {
        cv::Mat out =
            tiled(cv::Range(r.first, r.first + r.count), cv::Range(c.first, c.first + c.count));
        cv::matchTemplate(hay(cv::Range(r.first, r.first + r.count + tpl.rows - 1),
                              cv::Range(c.first, c.first + c.count + tpl.cols - 1)),
                          tpl, out, cv::TM_CCOEFF_NORMED);
      }
    }
    EXPECT_EQ(std::memcmp(whole.data, tiled.data, whole.total() * sizeof(float)), 0) << tpl_size;
  }
}

TEST_F(Matcher, ParallelAndSerialAnswersAreIdentical) {
  const cv::Mat desk = perception_test::desktop_like(640, 600, 4);  // several block rows
  const std::string hay = write("desk.png", desk);
  std::vector<float> many;
  for (int i = 0; i < 20; ++i) many.push_back(0.5F + 0.05F * static_cast<float>(i));
  const std::vector<float> locate(kLocateScales.begin(), kLocateScales.end());
  const std::vector<float> odd{2.0F, 0.0F, 1.0F, 1.0F, 0.3F};
  // Each template with one list: the locate tool's six scales, twenty scales (more than the
  // tried list holds) and a list with a skipped scale and two equal scores.
  const std::pair<cv::Rect, const std::vector<float>*> cases[] = {
      {cv::Rect(500, 300, 64, 48), &locate},
      {cv::Rect(10, 550, 30, 20), &many},
      {cv::Rect(300, 100, 100, 75), &odd},
  };
  for (const auto& [cut, scales] : cases) {
    const std::string tpl = write("cut.png", desk(cut).clone());
    const int n = static_cast<int>(scales->size());
    OcvMatchResult serial = sentinel();
    ASSERT_EQ(match_template_files(hay.c_str(), tpl.c_str(), scales->data(), n, &serial,
                                   MatchExecution::Serial),
              OCV_MATCH_OK);
    OcvMatchResult parallel = sentinel();
    ASSERT_EQ(match_template_files(hay.c_str(), tpl.c_str(), scales->data(), n, &parallel,
                                   MatchExecution::Parallel),
              OCV_MATCH_OK);
    EXPECT_EQ(std::memcmp(&serial, &parallel, sizeof serial), 0) << cut << " " << n;
  }
}

// Pictures the half-size search can be misled by: many equal widgets and near-copies, text,
// templates absent from the picture, rescaled ones, fine stripes whose half-size picture
// depends on the pixel they start at, tiny and flat ones. The coarse-to-fine answer has the
// full search's code and best match, bit for bit; each top entry is a score the full search
// found at that place, never above the full search's entry for its scale.
TEST_F(Matcher, CoarseToFineAnswersAreThoseOfTheFullSearch) {
  cv::Mat grid(560, 900, CV_8UC4, cv::Scalar(236, 236, 236, 255));
  cv::RNG rng(5);
  for (int y = 0; y + 64 <= grid.rows; y += 72) {
    for (int x = 0; x + 96 <= grid.cols; x += 104) {
      const cv::Rect r(x, y, 96, 64);
      cv::rectangle(grid, r, cv::Scalar(200, 170, 120, 255), cv::FILLED);
      cv::circle(grid, r.tl() + cv::Point(24, 28), 14, cv::Scalar(40, 120, 220, 255), cv::FILLED,
                 cv::LINE_AA);
      cv::putText(grid, "Item", r.tl() + cv::Point(44, 36), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                  cv::Scalar(20, 20, 20, 255), 1, cv::LINE_AA);
      if (rng.uniform(0, 5) == 0)
        grid.at<cv::Vec4b>(y + rng.uniform(2, 62), x + rng.uniform(2, 94)) = {0, 0, 0, 255};
    }
  }
  const cv::Mat desk = perception_test::desktop_like(900, 560, 9);
  // Vertical stripes two pixels wide over a slow gradient, pasted at an odd column; copies of
  // the gradient alone elsewhere.
  cv::Mat stripes(40, 48, CV_8UC4);
  for (int y = 0; y < stripes.rows; ++y)
    for (int x = 0; x < stripes.cols; ++x) {
      const auto v = static_cast<uchar>(((x / 2) % 2 ? 170 : 70) + y);
      stripes.at<cv::Vec4b>(y, x) = {v, v, v, 255};
    }
  cv::Mat striped = desk.clone();
  stripes.copyTo(striped(cv::Rect(301, 200, 48, 40)));
  cv::Mat gradient(40, 48, CV_8UC4);
  for (int y = 0; y < gradient.rows; ++y)
    gradient.row(y).setTo(cv::Scalar(120 + y, 120 + y, 120 + y, 255));
  gradient.copyTo(striped(cv::Rect(600, 100, 48, 40)));
  gradient.copyTo(striped(cv::Rect(100, 400, 48, 40)));

  auto scaled = [](const cv::Mat& m, double f) {
    cv::Mat out;
    cv::resize(m, out, cv::Size(), f, f, f < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    return out;
  };
  const struct {
    const cv::Mat* haystack;
    cv::Mat templ;
    const char* what;
  } cases[] = {
      {&grid, grid(cv::Rect(104, 72, 96, 64)).clone(), "a widget of many"},
      {&grid, grid(cv::Rect(120, 80, 50, 40)).clone(), "part of a widget"},
      {&desk, desk(cv::Rect(433, 257, 64, 48)).clone(), "cut out"},
      {&desk, scaled(desk(cv::Rect(200, 100, 128, 96)), 0.5), "at scale 2"},
      {&desk, scaled(desk(cv::Rect(501, 301, 48, 36)), 1.0 / 0.75), "at scale 0.75"},
      {&desk, grid(cv::Rect(120, 80, 64, 48)).clone(), "absent"},
      {&desk, desk(cv::Rect(40, 60, 120, 20)).clone(), "a line of text"},
      {&desk, desk(cv::Rect(700, 500, 8, 6)).clone(), "tiny"},
      {&striped, stripes, "fine stripes at an odd column"},
      {&grid, cv::Mat(30, 40, CV_8UC4, cv::Scalar(236, 236, 236, 255)), "flat"},
  };
  for (const auto& c : cases) {
    const std::string hay = write("hay.png", *c.haystack);
    const std::string tpl = write("tpl.png", c.templ);
    OcvMatchResult full = sentinel();
    OcvMatchResult fast = sentinel();
    const int full_code = match_template_files(hay.c_str(), tpl.c_str(), kLocateScales.data(), 6,
                                               &full, MatchExecution::Serial);
    ASSERT_EQ(match_template_files(hay.c_str(), tpl.c_str(), kLocateScales.data(), 6, &fast,
                                   MatchExecution::CoarseToFine),
              full_code)
        << c.what;
    if (full_code != OCV_MATCH_OK) continue;
    EXPECT_EQ(std::memcmp(&full, &fast, offsetof(OcvMatchResult, topk)), 0)
        << c.what << ": " << fast.best_x << "," << fast.best_y << "@" << fast.best_scale << " "
        << fast.best_score << " vs " << full.best_x << "," << full.best_y << "@" << full.best_scale
        << " " << full.best_score;
    ASSERT_EQ(fast.topk_count, full.topk_count) << c.what;
    EXPECT_EQ(std::memcmp(&fast.topk[0], &full.topk[0], sizeof fast.topk[0]), 0) << c.what;
    for (int k = 1; k < fast.topk_count; ++k) {
      for (int j = 0; j < full.topk_count; ++j) {
        if (full.topk[j].scale == fast.topk[k].scale) {
          EXPECT_LE(fast.topk[k].score, full.topk[j].score) << c.what;
        }
      }
    }
  }
}

// Equal scores everywhere: a flat haystack scores 0 for every placement (a flat template
// would score alike everywhere too: it is refused, see ATemplateWithoutDetailIsNeverFound).
// The first position in row order wins, also when the map is split into several bands.
TEST_F(Matcher, EqualScoresGoToTheFirstPositionInRowOrder) {
  const cv::Mat flat(700, 400, CV_8UC1, cv::Scalar(128));
  const cv::Mat textured = smooth_texture(400, 700, 1, 17);
  const std::string flat_hay = write("flat.png", flat);
  const std::string tex_hay = write("tex.png", textured);
  const std::string tex_tpl = write("tex_tpl.png", textured(cv::Rect(100, 500, 40, 30)).clone());
  const std::string flat_tpl = write("flat_tpl.png", flat(cv::Rect(0, 0, 40, 30)).clone());
  ASSERT_GT(perception::correlation_row_bands(30, 700 - 30 + 1).size(), 1U);
  const float scales[] = {1.0F, 0.5F};
  for (const MatchExecution how :
       {MatchExecution::Serial, MatchExecution::Parallel, MatchExecution::CoarseToFine}) {
    OcvMatchResult out{};
    ASSERT_EQ(match_template_files(flat_hay.c_str(), tex_tpl.c_str(), scales, 2, &out, how),
              OCV_MATCH_OK);
    EXPECT_EQ(out.best_score, 0.0F);  // 0 is not below 0
    EXPECT_EQ(out.best_x, 0);
    EXPECT_EQ(out.best_y, 0);
    EXPECT_EQ(out.best_scale, 1.0F);  // the earlier scale stays best on equal scores
    EXPECT_EQ(match_template_files(tex_hay.c_str(), flat_tpl.c_str(), scales, 2, &out, how),
              OCV_MATCH_TEMPLATE_NO_DETAIL);
  }
}

// --- Templates without detail ---
//
// Correlation compares the pattern of a template's grey levels; a template without one scores
// the same at every place, and the first place used to be answered with a score of 1 (a plain
// red button face "found" in the corner of a screen with no red on it).

// The grey levels a decoded picture has for the matcher, as cv::cvtColor makes them.
double opencv_grey_stddev(const cv::Mat& picture) {
  cv::Mat grey = picture;
  if (picture.channels() == 3) cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  if (picture.channels() == 4) cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY);
  cv::Scalar mean, sdv;
  cv::meanStdDev(grey, mean, sdv);
  return sdv[0];
}

perception::png::PixelsView view_of(const cv::Mat& m) {
  return {m.data, m.cols, m.rows, m.channels(), 8, m.step[0]};
}

TEST_F(Matcher, ATemplateWithoutDetailIsNeverFound) {
  // A desktop-like screen with no pure red on it.
  cv::Mat screen = perception_test::desktop_like(480, 320, 4);
  std::vector<cv::Mat> planes;
  cv::split(screen, planes);
  cv::min(planes[2], 250, planes[2]);
  cv::merge(planes, screen);
  // A plain face with a one-pixel outline of another colour: detail, if little.
  cv::Mat outlined(24, 40, CV_8UC4, cv::Scalar(230, 230, 230, 255));
  cv::rectangle(outlined, cv::Rect(0, 0, 40, 24), cv::Scalar(120, 120, 120, 255), 1);
  outlined.copyTo(screen(cv::Rect(300, 200, 40, 24)));
  smooth_texture(48, 32, 4, 21).copyTo(screen(cv::Rect(200, 120, 48, 32)));
  const std::string hay = write("screen.png", screen);

  // Levels moved by one step at most, at random: rounding, not a pattern.
  cv::Mat almost(30, 40, CV_8UC3, cv::Scalar(60, 140, 220));
  cv::Mat noise(almost.size(), CV_8UC3);
  cv::RNG rng(11);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 2);
  almost += noise;

  const struct {
    const char* what;
    cv::Mat templ;
    bool detail;
    cv::Point at;  // where it is found, when it has detail
  } cases[] = {
      {"plain red 40x40", cv::Mat(40, 40, CV_8UC3, cv::Scalar(0, 0, 255)), false, {}},
      {"plain grey", cv::Mat(20, 30, CV_8UC1, cv::Scalar(128)), false, {}},
      {"one pixel", cv::Mat(1, 1, CV_8UC4, cv::Scalar(10, 200, 30, 255)), false, {}},
      {"almost flat: one level of noise", almost, false, {}},
      {"a textured cut of the screen",
       screen(cv::Rect(200, 120, 48, 32)).clone(),
       true,
       {200, 120}},
      {"a plain face with an outline", outlined, true, {300, 200}},
  };
  for (const auto& c : cases) {
    // One measure of detail, the matcher's grey, wherever it is asked.
    EXPECT_NEAR(perception::grey_stddev(view_of(c.templ)), opencv_grey_stddev(c.templ), 1e-9)
        << c.what;
    EXPECT_EQ(perception::has_detail(view_of(c.templ)), c.detail) << c.what;
    const std::string tpl = write("tpl.png", c.templ);
    for (const MatchExecution how :
         {MatchExecution::Serial, MatchExecution::Parallel, MatchExecution::CoarseToFine}) {
      OcvMatchResult out = sentinel();
      const int code =
          match_template_files(hay.c_str(), tpl.c_str(), kLocateScales.data(), 6, &out, how);
      if (!c.detail) {
        EXPECT_EQ(code, OCV_MATCH_TEMPLATE_NO_DETAIL) << c.what;
        EXPECT_TRUE(untouched(out)) << c.what;
        continue;
      }
      ASSERT_EQ(code, OCV_MATCH_OK) << c.what;
      EXPECT_EQ(cv::Point(out.best_x, out.best_y), c.at) << c.what;
      EXPECT_EQ(out.best_scale, 1.0F) << c.what;
      EXPECT_GT(out.best_score, 0.99F) << c.what;
    }
  }
}

// A faint pattern that shrinking averages away: a checkerboard one level either side of its
// mean is detail at full size and a plain colour at half size, where every place used to
// score 1 and win over the real evidence.
TEST_F(Matcher, AScaleAtWhichTheTemplateLosesItsDetailIsSkipped) {
  cv::Mat checker(30, 40, CV_8UC1);
  for (int y = 0; y < checker.rows; ++y)
    for (int x = 0; x < checker.cols; ++x) checker.at<uchar>(y, x) = (x + y) % 2 ? 102 : 100;
  cv::Mat half;
  cv::resize(checker, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  ASSERT_EQ(cv::countNonZero(half != 101), 0);  // flat at half size
  ASSERT_TRUE(perception::has_detail(view_of(checker)));
  const std::string tpl = write("checker.png", checker);
  const float scales[] = {0.5F, 1.0F};
  for (const MatchExecution how :
       {MatchExecution::Serial, MatchExecution::Parallel, MatchExecution::CoarseToFine}) {
    OcvMatchResult out = sentinel();
    const int code = match_template_files(haystack_.c_str(), tpl.c_str(), scales, 2, &out, how);
    if (code == OCV_MATCH_FAILED) continue;  // nothing scored 0 or more: not found either
    ASSERT_EQ(code, OCV_MATCH_OK);
    EXPECT_EQ(tried(out), std::vector<float>{1.0F});
    EXPECT_LT(out.best_score, 0.5F);  // the texture has no such checkerboard
  }
}

TEST_F(Matcher, ConcurrentCallsAreIndependent) {
  std::vector<std::thread> threads;
  std::array<OcvMatchResult, 4> results{};
  std::array<int, 4> codes{};
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { codes[i] = match({1.0F, 0.75F, 1.25F}, results[i]); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(codes[i], OCV_MATCH_OK);
    EXPECT_EQ(std::memcmp(&results[i], &results[0], sizeof results[0]), 0);
  }
}

}  // namespace
