#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "perception/match_ahead.h"
#include "perception/opencv_shim.h"
#include "unit/perception/image_fixtures.h"

namespace {

using perception::MatchRect;
using perception::OcvMatchResult;
namespace shim = perception::opencv_shim;

class Wrapper : public perception_test::ImageDir {
 protected:
  void SetUp() override {
    ImageDir::SetUp();
    const cv::Mat tex = perception_test::smooth_texture(200, 100, 3, 9);
    image_ = write("image.png", tex);
    template_ = write("template.png", tex(cv::Rect(20, 30, 100, 40)).clone());
  }
  std::string image_;
  std::string template_;
};

const std::vector<float> kLocateScales{1.0F, 0.75F, 1.25F, 0.5F, 1.5F, 2.0F};

TEST_F(Wrapper, MapsFailuresToErrorTexts) {
  const std::string missing = path("missing.png");
  struct Case {
    std::string image, tpl;
    std::vector<float> scales;
    const char* error;
  };
  const Case cases[] = {
      {missing, missing, {}, "LOCATE_INTERNAL_ERROR"},  // empty list: the matcher is not called
      {missing, template_, kLocateScales, "IMAGE_NOT_FOUND"},
      {missing, missing, kLocateScales, "IMAGE_NOT_FOUND"},
      {image_, missing, kLocateScales, "TEMPLATE_NOT_FOUND"},
      {template_, image_, kLocateScales, "LOCATE_INTERNAL_ERROR"},  // larger at every scale
      {image_, template_, {0.0F, -1.0F}, "LOCATE_INTERNAL_ERROR"},
      {image_ + std::string(1, '\0') + "x", template_, kLocateScales, "LOCATE_INTERNAL_ERROR"},
      {image_, template_ + std::string(1, '\0'), kLocateScales, "LOCATE_INTERNAL_ERROR"},
  };
  for (const Case& c : cases) {
    const auto r = shim::match_template_multi_scale(c.image, c.tpl, c.scales);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(Wrapper, CopiesASuccessfulMatch) {
  const auto r = perception::match_template_multi_scale(image_, template_, kLocateScales);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->best_x, 20);
  EXPECT_EQ(r->best_y, 30);
  EXPECT_EQ(r->best_w, 100);
  EXPECT_EQ(r->best_h, 40);
  EXPECT_EQ(r->haystack_w, 200);
  EXPECT_EQ(r->haystack_h, 100);
  EXPECT_EQ(r->template_w, 100);
  EXPECT_EQ(r->template_h, 40);
  EXPECT_EQ(r->best_scale, 1.0F);
  EXPECT_NEAR(r->best_score, 1.0F, 1e-4);
  EXPECT_EQ(r->tried_scales, kLocateScales);  // 200x80 still fits 200x100
  ASSERT_EQ(r->topk.size(), 3U);
  EXPECT_EQ(r->topk[0].score, r->best_score);
  EXPECT_GE(r->topk[1].score, r->topk[2].score);

  std::vector<float> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(0.5F + 0.05F * static_cast<float>(i));
  const auto many = shim::match_template_multi_scale(image_, template_, twenty);
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->tried_scales.size(), 16U);
  EXPECT_EQ(many->topk.size(), 3U);

  const std::vector<float> one{1.0F};
  const auto single = shim::match_template_multi_scale(image_, template_, one);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->tried_scales, one);
  EXPECT_EQ(single->topk.size(), 1U);
}

TEST(WrapperCodes, EveryNativeCodeHasItsText) {
  const OcvMatchResult raw{};
  const std::pair<int, const char*> cases[] = {
      {1, "IMAGE_NOT_FOUND"},        {2, "TEMPLATE_NOT_FOUND"}, {3, "LOCATE_INTERNAL_ERROR"},
      {4, "LOCATE_INTERNAL_ERROR"},  {5, "IMAGE_TOO_LARGE"},    {6, "TEMPLATE_TOO_LARGE"},
      {7, "TEMPLATE_UNREADABLE"},    {8, "TEMPLATE_NO_DETAIL"}, {9, "LOCATE_INTERNAL_ERROR"},
      {-1, "LOCATE_INTERNAL_ERROR"},
  };
  for (const auto& [code, text] : cases) {
    const auto r = shim::from_native(code, raw);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), text);
  }
}

TEST(WrapperCodes, ListLengthsAreClampedToTheRecord) {
  OcvMatchResult raw{};
  for (int i = 0; i < 16; ++i) raw.tried_scales[i] = static_cast<float>(i);
  for (int i = 0; i < 3; ++i) raw.topk[i].x = i;
  const std::pair<int, std::size_t> tried[] = {{-5, 0}, {0, 0}, {7, 7}, {16, 16}, {99, 16}};
  for (const auto& [count, expected] : tried) {
    raw.tried_count = count;
    raw.topk_count = count;
    const auto r = shim::from_native(0, raw);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->tried_scales.size(), expected);
    EXPECT_EQ(r->topk.size(), std::min<std::size_t>(expected, 3));
    if (!r->topk.empty()) {
      EXPECT_EQ(r->topk.back().x, static_cast<int>(r->topk.size()) - 1);
    }
  }
}

TEST(MatchRectJson, WritesIntegersInSortedKeyOrder) {
  EXPECT_EQ(nlohmann::json(MatchRect{-3, 12, 100, 40}).dump(), R"({"h":40,"w":100,"x":-3,"y":12})");
  EXPECT_EQ(nlohmann::json(MatchRect{12, -3, 100, 40}).dump(), R"({"h":40,"w":100,"x":12,"y":-3})");
  const nlohmann::json extremes = MatchRect{-2147483647 - 1, 2147483647, 4294967295U, 0};
  EXPECT_EQ(extremes.dump(), R"({"h":0,"w":4294967295,"x":-2147483648,"y":2147483647})");
  EXPECT_TRUE(extremes["w"].is_number_unsigned());
  // Inside an enclosing result the rectangle is a JSON value, not text.
  const nlohmann::json result = {{"rect", MatchRect{1, 2, 3, 4}}, {"confidence", 0.5}};
  EXPECT_EQ(result.dump(), R"({"confidence":0.5,"rect":{"h":4,"w":3,"x":1,"y":2}})");
}

}  // namespace

namespace {

// Pixels in memory answer what their PNG file answers, to the bit; bad pixels are errors.
TEST_F(Wrapper, PixelsInMemoryAnswerAsTheirFile) {
  const cv::Mat frame = perception_test::desktop_like(420, 260, 5);  // B, G, R, A
  const std::string image = write("frame.png", frame);
  const std::string tpl = write("tpl.png", frame(cv::Rect(150, 90, 48, 30)).clone());
  const std::vector<float> scales(kLocateScales.begin(), kLocateScales.end());
  const auto from_file = shim::match_template_multi_scale(image, tpl, scales);
  const auto from_pixels = shim::match_template_multi_scale(frame.data, frame.cols, frame.rows,
                                                            frame.step[0], tpl, scales);
  ASSERT_TRUE(from_file.has_value());
  ASSERT_TRUE(from_pixels.has_value());
  EXPECT_EQ(from_pixels->best_x, from_file->best_x);
  EXPECT_EQ(from_pixels->best_y, from_file->best_y);
  EXPECT_EQ(from_pixels->best_score, from_file->best_score);
  EXPECT_EQ(from_pixels->best_scale, from_file->best_scale);
  EXPECT_EQ(from_pixels->haystack_w, 420);
  EXPECT_EQ(from_pixels->tried_scales, from_file->tried_scales);
  ASSERT_EQ(from_pixels->topk.size(), from_file->topk.size());
  for (std::size_t k = 0; k < from_file->topk.size(); ++k) {
    EXPECT_EQ(from_pixels->topk[k].score, from_file->topk[k].score);
    EXPECT_EQ(from_pixels->topk[k].x, from_file->topk[k].x);
    EXPECT_EQ(from_pixels->topk[k].y, from_file->topk[k].y);
  }

  EXPECT_EQ(shim::match_template_multi_scale(nullptr, 10, 10, 40, tpl, scales).error(),
            "IMAGE_NOT_FOUND");
  EXPECT_EQ(
      shim::match_template_multi_scale(frame.data, frame.cols, frame.rows, 4, tpl, scales).error(),
      "IMAGE_NOT_FOUND");  // rows shorter than the width
  EXPECT_EQ(shim::match_template_multi_scale(frame.data, 8000, 6000, 32000, tpl, scales).error(),
            "IMAGE_TOO_LARGE");
  EXPECT_EQ(shim::match_template_multi_scale(frame.data, frame.cols, frame.rows, frame.step[0],
                                             path("missing.png"), scales)
                .error(),
            "TEMPLATE_NOT_FOUND");
}

}  // namespace

namespace {

// A match started ahead is what the later call answers; a template file replaced in between
// is matched again, not answered from the old picture.
TEST_F(Wrapper, AMatchStartedAheadIsTakenOnceAndOnlyForTheSameTemplate) {
  auto frame = std::make_shared<cv::Mat>(perception_test::smooth_texture(420, 260, 4, 6));
  const std::string tpl = write("tpl.png", (*frame)(cv::Rect(200, 120, 48, 30)).clone());
  const std::vector<float> scales(kLocateScales.begin(), kLocateScales.end());
  const auto now =
      shim::match_pixels_now(frame->data, frame->cols, frame->rows, frame->step[0], tpl, scales);
  ASSERT_TRUE(now.has_value());

  perception::match_ahead(frame, frame->data, frame->cols, frame->rows, frame->step[0], tpl,
                          scales);
  auto taken = perception::take_match_ahead(frame->data, frame->cols, frame->rows, frame->step[0],
                                            tpl, scales);
  ASSERT_TRUE(taken.has_value());
  ASSERT_TRUE(taken->has_value());
  EXPECT_EQ((*taken)->best_x, 200);
  EXPECT_EQ((*taken)->best_score, now->best_score);
  // Taken once; other scales or pixels never take it.
  EXPECT_FALSE(perception::take_match_ahead(frame->data, frame->cols, frame->rows, frame->step[0],
                                            tpl, scales));
  perception::match_ahead(frame, frame->data, frame->cols, frame->rows, frame->step[0], tpl,
                          scales);
  const std::vector<float> one{1.0F};
  EXPECT_FALSE(perception::take_match_ahead(frame->data, frame->cols, frame->rows, frame->step[0],
                                            tpl, one));

  // The template replaced by another picture (a new file under the same name): the answer is
  // the new picture's.
  const std::string other = write("other.png", (*frame)(cv::Rect(30, 40, 48, 30)).clone());
  std::filesystem::rename(other, tpl);
  const auto fresh = shim::match_template_multi_scale(frame->data, frame->cols, frame->rows,
                                                      frame->step[0], tpl, scales);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->best_x, 30);
  EXPECT_EQ(fresh->best_y, 40);
}

}  // namespace
