#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "json/json.h"
#include "platform/sim/sim_platform.h"
#include "screen/displays.h"

namespace {

using platform::DisplayMode;
using platform::Rect;
using platform::sim::Call;
using platform::sim::SimDisplay;
using platform::sim::SimPlatform;
using screen::ScreenRect;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

class DisplaysTest : public ::testing::Test {
 protected:
  SimPlatform sim;
};

TEST_F(DisplaysTest, UnreadableOrEmptyDisplayListFallsBackToTheMainDisplay) {
  sim.set_displays({SimDisplay{.id = 5, .bounds = {0, 0, 1440, 900}},
                    SimDisplay{.id = 9, .bounds = {1440, 0, 800, 600}}},
                   9);
  sim.fail_call(Call::active_displays);
  auto screens = screen::list_screens(sim);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].id, 9u);
  EXPECT_EQ(screens[0].index, 1u);
  EXPECT_EQ(screens[0].name, "Display 1");
  EXPECT_EQ(screens[0].device, "CGDisplay-9");
  EXPECT_TRUE(screens[0].is_primary);
  EXPECT_EQ(screens[0].bounds_physical, (ScreenRect{1440, 0, 800, 600}));

  sim.set_displays({}, 9);
  screens = screen::list_screens(sim);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].id, 9u);
  EXPECT_EQ(screens[0].index, 1u);
}

TEST_F(DisplaysTest, ThreeDisplaysInListOrderWithOnlyTheMainOnePrimary) {
  sim.set_displays({SimDisplay{.id = 30, .bounds = {-1280, 0, 1280, 1024}},
                    SimDisplay{.id = 10, .bounds = {0, 0, 1920, 1080}},
                    SimDisplay{.id = 20, .bounds = {1920, -200, 1080, 1920}}},
                   10);
  auto screens = screen::list_screens(sim);
  ASSERT_EQ(screens.size(), 3u);
  const std::uint32_t ids[] = {30, 10, 20};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(screens[i].id, ids[i]);
    EXPECT_EQ(screens[i].index, i + 1);
    EXPECT_EQ(screens[i].name, "Display " + std::to_string(i + 1));
    EXPECT_EQ(screens[i].device, "CGDisplay-" + std::to_string(ids[i]));
    EXPECT_EQ(screens[i].is_primary, ids[i] == 10);
    EXPECT_TRUE(screens[i].dpi_aware);
  }
  EXPECT_EQ(screens[0].bounds_physical, (ScreenRect{-1280, 0, 1280, 1024}));
  EXPECT_EQ(screens[2].bounds_physical, (ScreenRect{1920, -200, 1080, 1920}));
}

struct ModeCase {
  const char* what;
  Rect bounds;
  std::optional<DisplayMode> mode;  // nothing: the mode cannot be read
  float scale;
  ScreenRect physical;
  ScreenRect logical;
};

class DisplayModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DisplayModeTest, ScaleAndBounds) {
  const ModeCase& c = GetParam();
  SimPlatform sim;
  SimDisplay d{.id = 4, .bounds = c.bounds, .mode = c.mode, .mode_readable = c.mode.has_value()};
  sim.set_displays({d}, 4);
  const auto info = screen::build_screen_info(sim, 4, 1);
  EXPECT_EQ(info.scale_factor, c.scale);
  EXPECT_EQ(info.bounds_physical, c.physical);
  EXPECT_EQ(info.bounds_logical, c.logical);
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplayModeTest,
                         ::testing::Values(ModeCase{"retina",
                                                    {0, 0, 1440, 900},
                                                    DisplayMode{1440, 2880},
                                                    2.0f,
                                                    {0, 0, 1440, 900},
                                                    {0, 0, 720, 450}},
                                           ModeCase{"unreadable mode",
                                                    {10, 20, 1440, 900},
                                                    std::nullopt,
                                                    1.0f,
                                                    {10, 20, 1440, 900},
                                                    {10, 20, 1440, 900}},
                                           ModeCase{"mode width 0",
                                                    {10, 20, 1440, 900},
                                                    DisplayMode{0, 2880},
                                                    1.0f,
                                                    {10, 20, 1440, 900},
                                                    {10, 20, 1440, 900}},
                                           ModeCase{"pixel width 0",
                                                    {-30000000, 5, 1440, 900},
                                                    DisplayMode{1440, 0},
                                                    0.01f,
                                                    {-30000000, 5, 1440, 900},
                                                    {kMin, 500, 144000, 90000}},
                                           // Half away from zero: -1.5 gives -2, 0.5 gives 1.
                                           ModeCase{"halves",
                                                    {-3, 0, 1, 900},
                                                    DisplayMode{1440, 2880},
                                                    2.0f,
                                                    {-3, 0, 1, 900},
                                                    {-2, 0, 1, 450}},
                                           // Truncation towards zero, not rounding.
                                           ModeCase{"fractional bounds",
                                                    {1.9, -1.9, 100.7, 50.2},
                                                    DisplayMode{100, 100},
                                                    1.0f,
                                                    {1, -1, 100, 50},
                                                    {1, -1, 100, 50}},
                                           ModeCase{"huge and NaN bounds",
                                                    {1e12, -1e12, std::nan(""), 8},
                                                    DisplayMode{8, 8},
                                                    1.0f,
                                                    {kMax, kMin, 0, 8},
                                                    {kMax, kMin, 0, 8}},
                                           ModeCase{"odd scale 1.5",
                                                    {0, 0, 1280, 800},
                                                    DisplayMode{1280, 1920},
                                                    1.5f,
                                                    {0, 0, 1280, 800},
                                                    {0, 0, 853, 533}}),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (auto& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(ScreenInfoJson, WrittenWithAllNineKeysInOrder) {
  SimPlatform sim;
  sim.set_displays({SimDisplay{.id = 69733378, .bounds = {0, 0, 1440, 900}, .scale = 2.0}},
                   69733378);
  const auto screens = screen::list_screens(sim);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(
      pavro::json::to_text(screens),
      R"([{"id":69733378,"name":"Display 1","device":"CGDisplay-69733378","index":1,"scaleFactor":2.0,)"
      R"("isPrimary":true,"dpiAware":true,"boundsPhysical":{"x":0,"y":0,"width":1440,"height":900},)"
      R"("boundsLogical":{"x":0,"y":0,"width":720,"height":450}}])");

  screen::ScreenInfo odd = screens[0];
  odd.scale_factor = screen::scale_of_mode(DisplayMode{3, 1});  // 1/3 as a 32-bit float
  EXPECT_NE(pavro::json::to_text(odd).find(R"("scaleFactor":0.33333334,)"), std::string::npos);
}

}  // namespace
