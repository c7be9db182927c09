// The tracking loop's search rectangle, capture region, anchor and click gate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/tracking_geometry.h"

namespace runtime {
namespace {

TrackingSettings settings(std::optional<Rect> capture, std::int32_t radius = 100,
                          std::uint32_t step = 3, std::int32_t grid = 40,
                          std::uint64_t cooldown = 500, float threshold = 0.8F) {
  RuntimeTaskSpec spec;
  spec.capture_rect = capture;
  spec.tracking_local_radius_px = radius;
  spec.tracking_fallback_after_miss = step;
  spec.hit_dedup_grid_px = grid;
  spec.click_cooldown_ms = cooldown;
  spec.threshold = threshold;
  return TrackingSettings::from_spec(spec);
}

TEST(SearchRect, CaptureRectangleGrownAndCutByTheWindow) {
  const auto s = settings(Rect{100, 100, 50, 40});
  EXPECT_EQ(search_rect(s, {0, 0, 800, 600}, 0, s.initial_last_hit), (Rect{36, 36, 178, 168}));
  EXPECT_EQ(search_rect(s, {120, 0, 800, 600}, 0, s.initial_last_hit), (Rect{120, 36, 94, 168}));
  // Entirely outside the window: the square around the capture centre (125, 120), pushed in.
  EXPECT_EQ(search_rect(s, {1000, 1000, 800, 600}, 0, s.initial_last_hit),
            (Rect{1000, 1000, 200, 200}));
}

TEST(SearchRect, UnusableCaptureStillGivesTheFirstLastHit) {
  const auto s = settings(Rect{300, 300, 0, 40});
  EXPECT_FALSE(s.grown_capture);
  ASSERT_TRUE(s.initial_last_hit);
  EXPECT_EQ(*s.initial_last_hit, (Point{300, 320}));
  EXPECT_EQ(search_rect(s, {0, 0, 800, 600}, 0, s.initial_last_hit), (Rect{200, 220, 200, 200}));
  // No capture rectangle, no click yet: the whole window, as reported.
  const auto n = settings(std::nullopt);
  EXPECT_EQ(search_rect(n, {5, 6, 0, 7}, 4, std::nullopt), (Rect{5, 6, 0, 7}));
}

TEST(SearchRect, SquareWidensEveryMissStepUpToTheWindow) {
  const auto s = settings(std::nullopt, 100, 3);
  const Rect window{0, 0, 4000, 4000};
  const Point hit{2000, 2000};
  struct Case {
    std::uint32_t miss;
    std::int32_t side;
  } cases[] = {{0, 200}, {1, 200}, {2, 200},   {3, 400},    {5, 400},
               {6, 800}, {8, 800}, {90, 4000}, {1000, 4000}};
  for (const auto& c : cases) {
    const Rect r = search_rect(s, window, c.miss, hit);
    EXPECT_EQ(r.w, c.side) << c.miss;
    EXPECT_EQ(r.h, c.side) << c.miss;
  }
  // A narrow window and a hit on its left edge: as wide as the window, from its left edge.
  EXPECT_EQ(search_rect(s, {50, 0, 150, 1000}, 0, Point{50, 500}), (Rect{50, 400, 150, 200}));
}

TEST(CaptureRegion, RelativeRegionAndLocateFrame) {
  const auto r = capture_region({36, 36, 178, 168}, {20, 10, 100, 100});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->region, (Rect{16, 26, 84, 74}));
  EXPECT_EQ(r->locate_frame, (Rect{36, 36, 178, 168}));
  EXPECT_FALSE(capture_region({0, 0, 100, 100}, {0, 0, 0, 600}));
  EXPECT_FALSE(capture_region({500, 0, 10, 10}, {0, 0, 100, 100}));
}

TEST(AnchorAndSafe, LastHitOrCentre) {
  auto a = anchor_and_safe_rect({10, 20, 31, 41}, std::nullopt);
  EXPECT_EQ(a.anchor, (Point{25, 40}));
  EXPECT_EQ(a.safe, (SafeRect{10, 20, 41, 61}));
  a = anchor_and_safe_rect({10, 20, 31, 41}, Point{1, 2});
  EXPECT_EQ(a.anchor, (Point{1, 2}));
}

TEST(ClickGate, ReasonsInOrder) {
  const auto s = settings(std::nullopt, 100, 3, 40, 500, 0.8F);
  const Rect window{0, 0, 800, 600};
  const Rect search{100, 100, 200, 200};
  HitMap hits;
  hits.record(cell_of(130, 210, 40), 1000);  // cell (3, 5)
  struct Case {
    std::int32_t x, y;
    float conf;
    std::uint64_t now;
    std::string_view reason;
  } cases[] = {
      {800, 200, 0.9F, 2000, "outside_window"},  // on the window's right edge
      {300, 200, 0.9F, 2000, "outside_search_rect"},
      {150, 150, 0.8F, 2000, "ok"},  // equal to the threshold
      {150, 150, std::nanf(""), 2000, "low_conf"},
      {130, 210, 0.9F, 1400, "dedup"},
      {130, 210, 0.9F, 1500, "ok"},
      {170, 210, 0.9F, 1400, "ok"},             // cell (4, 5)
      {-5, 210, 0.9F, 1400, "outside_window"},  // outside the window beats dedup
  };
  for (const auto& c : cases) {
    const ClickGate g = click_gate(s, c.x, c.y, c.conf, window, search, c.now, hits);
    EXPECT_EQ(g.reason, c.reason) << c.x << "," << c.y << " at " << c.now;
    EXPECT_TRUE(g.cooldown_ok);
  }
  const ClickGate g = click_gate(s, 130, 210, 0.9F, window, search, 1400, hits);
  EXPECT_EQ(g.cell, (Cell{3, 5}));
  EXPECT_EQ(g.last_hit_ms, 1000U);
  // Cooldown 0: never "dedup".
  const auto no_cool = settings(std::nullopt, 100, 3, 40, 0);
  EXPECT_EQ(click_gate(no_cool, 130, 210, 0.9F, window, search, 1000, hits).reason, "ok");
}

TEST(ClickGate, CellsRoundTowardNegativeInfinity) {
  EXPECT_EQ(cell_of(-1, 39, 40), (Cell{-1, 0}));
  EXPECT_EQ(cell_of(-40, -41, 40), (Cell{-1, -2}));
  EXPECT_EQ(cell_of(7, 7, 0), (Cell{7, 7}));  // grid clamped to 1
}

TEST(HitMap, KeepsEveryCellUntilItsCooldownRunsOut) {
  // A target that moves one cell per click, 10 ms apart, with a 5 s cooldown: hundreds of
  // cells are clicked within one cooldown, and the first must still refuse a click.
  const auto s = settings(std::nullopt, 100, 3, 10, 5000);
  const Rect window{0, 0, 10000, 100};
  HitMap hits(s.cooldown_ms);
  for (std::int32_t i = 0; i < 400; ++i)
    hits.record(cell_of(10 * i, 0, s.grid), 10 * static_cast<std::uint64_t>(i));
  EXPECT_EQ(hits.size(), 400U);
  EXPECT_EQ(click_gate(s, 0, 0, 0.9F, window, window, 4000, hits).reason, "dedup");
  EXPECT_EQ(click_gate(s, 0, 0, 0.9F, window, window, 5000, hits).reason, "ok");

  // Cells whose cooldown has run out are let go as new hits come in.
  hits.record({9999, 0}, 8000);
  EXPECT_EQ(hits.size(), 100U);  // the cells clicked at 3010..3990 ms, and the new one
  EXPECT_FALSE(hits.last_hit({300, 0}));
  EXPECT_EQ(hits.last_hit({301, 0}), 3010U);

  // Clicking a cell again refreshes it.
  HitMap again(100);
  again.record({0, 0}, 0);
  again.record({1, 0}, 50);
  again.record({0, 0}, 90);
  again.record({2, 0}, 160);  // (1, 0) has run out, (0, 0) has not
  EXPECT_FALSE(again.last_hit({1, 0}));
  EXPECT_EQ(again.last_hit({0, 0}), 90U);
}

TEST(HitMap, WithoutCooldownKeepsOnlyTheRecentCellsForTheTraces) {
  HitMap m;
  for (int i = 0; i < 1000; ++i) m.record({i, i}, static_cast<std::uint64_t>(i));
  EXPECT_EQ(m.size(), HitMap::kRecentCells);
  EXPECT_EQ(m.last_hit({999, 999}), 999U);
  EXPECT_FALSE(m.last_hit({0, 0}));
}

}  // namespace
}  // namespace runtime
