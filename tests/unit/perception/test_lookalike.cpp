// The look-alike check on a small keypad: the "7" and the "1" beside it differ only in the
// 7's top stroke, and a hovered button gets a thick dark border.
#include <gtest/gtest.h>

#include <optional>

#include "image_fixtures.h"
#include "perception/lookalike.h"

namespace perception_test {
namespace {

using perception::LookalikeRule;
using perception::MatchBox;

constexpr int kW = 64, kH = 48, kThreshold100 = 75;
constexpr float kThreshold = kThreshold100 / 100.0F;

// Buttons at x = 10 (the "7") and x = 84 (the "1"), y = 10, on a grey window.
cv::Mat keypad(int hovered, int seven_at = 10, int one_at = 84) {
  cv::Mat img(80, 170, CV_8UC4, cv::Scalar(200, 200, 200, 255));
  const auto button = [&](int x, bool seven, bool hover) {
    const cv::Rect r(x, 10, kW, kH);
    img(r).setTo(hover ? cv::Scalar(20, 20, 20, 255) : cv::Scalar(150, 150, 150, 255));
    const int b = hover ? 6 : 1;
    img(cv::Rect(x + b, 10 + b, kW - 2 * b, kH - 2 * b)).setTo(cv::Scalar(232, 232, 232, 255));
    const cv::Scalar ink(30, 30, 30, 255);
    const int gx = x + 22, gy = 18;
    if (seven) img(cv::Rect(gx, gy, 20, 4)).setTo(ink);
    img(cv::Rect(gx + 16, gy, 4, 32)).setTo(ink);
  };
  button(seven_at, true, hovered == 7);
  button(one_at, false, hovered == 1);
  return img;
}

class Lookalike : public ImageDir {
 protected:
  void SetUp() override {
    ImageDir::SetUp();
    templ_ = write("seven.png", keypad(-1)(cv::Rect(8, 8, kW + 4, kH + 4)).clone());
  }
  std::optional<perception::VerifiedMatch> check(const cv::Mat& screen, MatchBox best,
                                                 std::optional<MatchBox> last = std::nullopt) {
    const perception::BgraPixels px{screen.data, screen.cols, screen.rows, screen.step[0]};
    return perception::verify_best_match(px, templ_.c_str(), best, kThreshold, last);
  }
  std::string templ_;
};

TEST_F(Lookalike, TheHoveredTargetIsKeptOverItsLookalike) {
  const MatchBox seven{8, 8, kW + 4, kH + 4}, one{82, 8, kW + 4, kH + 4};
  struct Case {
    const char* what;
    int hovered;
    MatchBox best;
    std::optional<MatchBox> last;
    MatchBox expect;
    LookalikeRule rule;
  };
  const Case cases[] = {
      // Nothing hovered: the best match stands, whatever was clicked before.
      {"plain", -1, seven, std::nullopt, seven, LookalikeRule::Best},
      {"plain, clicked before", -1, seven, seven, seven, LookalikeRule::LastClick},
      // The "7" hovered after its click: the "1" is the best match, the "7" is kept to.
      {"hovered after a click", 7, one, seven, seven, LookalikeRule::LastClick},
      // Nothing matched at the threshold: the place clicked last is checked by itself.
      {"only the clicked place asked", 7, seven, seven, seven, LookalikeRule::LastClick},
      // The "1" hovered (it was clicked by mistake) and the "7" the best match: the "7" it is,
      // although the 1's hover border resembles the 7's top stroke.
      {"the look-alike clicked last", 1, seven, one, seven, LookalikeRule::Best},
  };
  for (const Case& c : cases) {
    const auto v = check(keypad(c.hovered), c.best, c.last);
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->box, c.expect) << c.what;
    EXPECT_EQ(v->rule, c.rule) << c.what;
    EXPECT_GE(v->confidence, kThreshold) << c.what;
  }
}

TEST_F(Lookalike, ALookalikeUnderTheLastClickIsNotKeptTo) {
  // The window moved: a "1" now lies where the "7" was clicked, the "7" is elsewhere.
  const auto v =
      check(keypad(-1, 84, 10), MatchBox{82, 8, kW + 4, kH + 4}, MatchBox{8, 8, kW + 4, kH + 4});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->box, (MatchBox{82, 8, kW + 4, kH + 4}));
  EXPECT_NE(v->rule, LookalikeRule::LastClick);
}

TEST_F(Lookalike, NoCheckWithoutAUsableTemplate) {
  const cv::Mat screen = keypad(-1);
  const MatchBox best{8, 8, kW + 4, kH + 4};
  std::ofstream(path("damaged.png")) << "not a png";
  const std::string flat = write("flat.png", cv::Mat(20, 20, CV_8UC4, cv::Scalar(9, 9, 9, 255)));
  const perception::BgraPixels px{screen.data, screen.cols, screen.rows, screen.step[0]};
  for (const std::string& t : {path("damaged.png"), path("missing.png"), flat})
    EXPECT_FALSE(perception::verify_best_match(px, t.c_str(), best, kThreshold, std::nullopt)) << t;
  EXPECT_FALSE(perception::verify_best_match(px, templ_.c_str(), MatchBox{0, 0, 400, 40},
                                             kThreshold, std::nullopt));
}

}  // namespace
}  // namespace perception_test
