#include "runtime/tracking_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/numeric.h"

namespace runtime {

namespace {

constexpr std::int32_t kGrow = 64;

bool contains(const Rect& r, std::int32_t px, std::int32_t py) {
  return r.x <= px && px < sat_add(r.x, r.w) && r.y <= py && py < sat_add(r.y, r.h);
}

// One axis of the square around the last hit, pushed into the window.
void clamp_axis(std::int32_t hit, std::int64_t side, std::int32_t wstart, std::int32_t wsize,
                std::int32_t& start, std::int32_t& end) {
  const std::int32_t wend = sat_add(wstart, wsize);
  const std::int32_t s =
      static_cast<std::int32_t>(std::min<std::int64_t>(side, std::max<std::int32_t>(wsize, 1)));
  start = sat_sub(hit, s / 2);
  end = sat_add(start, s);
  if (start < wstart) {
    start = wstart;
    end = sat_add(wstart, s);
  }
  if (end > wend) {
    end = wend;
    start = sat_sub(wend, s);
  }
}

}  // namespace

TrackingSettings TrackingSettings::from_spec(const RuntimeTaskSpec& spec) {
  TrackingSettings s;
  s.local_radius = std::max<std::int32_t>(1, spec.tracking_local_radius_px);
  s.miss_step = std::max<std::uint32_t>(1, spec.tracking_fallback_after_miss);
  s.grid = std::max<std::int32_t>(1, spec.hit_dedup_grid_px);
  s.cooldown_ms = spec.click_cooldown_ms;
  s.threshold = spec.threshold;
  if (spec.capture_rect) {
    const Rect& c = *spec.capture_rect;
    if (c.w >= 1 && c.h >= 1) {
      s.grown_capture =
          SafeRect{sat_sub(c.x, kGrow), sat_sub(c.y, kGrow), sat_add(sat_add(c.x, c.w), kGrow),
                   sat_add(sat_add(c.y, c.h), kGrow)};
    }
    s.initial_last_hit = Point{sat_add(c.x, c.w / 2), sat_add(c.y, c.h / 2)};
  }
  return s;
}

Rect search_rect(const TrackingSettings& s, const Rect& window, std::uint32_t miss_streak,
                 const std::optional<Point>& last_hit) {
  const std::int32_t wr = sat_add(window.x, window.w);
  const std::int32_t wb = sat_add(window.y, window.h);
  if (miss_streak == 0 && s.grown_capture) {
    const SafeRect& g = *s.grown_capture;
    const std::int32_t left = std::max(window.x, g.left);
    const std::int32_t top = std::max(window.y, g.top);
    const std::int32_t right = std::min(wr, g.right);
    const std::int32_t bottom = std::min(wb, g.bottom);
    if (right > left && bottom > top) {
      return Rect{left, top, std::max(1, sat_sub(right, left)), std::max(1, sat_sub(bottom, top))};
    }
  }
  if (!last_hit) return window;

  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t radius = s.local_radius;
  if (miss_streak > 0) {
    const std::uint32_t k = std::min<std::uint32_t>(miss_streak / s.miss_step, 30);
    radius = std::min<std::int64_t>(radius << k, kMax);
  }
  const std::int64_t side = std::min<std::int64_t>(2 * radius, kMax);

  std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  clamp_axis(last_hit->x, side, window.x, window.w, x0, x1);
  clamp_axis(last_hit->y, side, window.y, window.h, y0, y1);
  return Rect{x0, y0, std::max(1, sat_sub(x1, x0)), std::max(1, sat_sub(y1, y0))};
}

std::optional<CaptureRegion> capture_region(const Rect& search, const Rect& window) {
  const std::int32_t ix0 = std::max(window.x, search.x);
  const std::int32_t iy0 = std::max(window.y, search.y);
  const std::int32_t ix1 = std::min(sat_add(window.x, window.w), sat_add(search.x, search.w));
  const std::int32_t iy1 = std::min(sat_add(window.y, window.h), sat_add(search.y, search.h));
  const std::int32_t iw = sat_sub(ix1, ix0);
  const std::int32_t ih = sat_sub(iy1, iy0);
  if (iw <= 0 || ih <= 0) return std::nullopt;
  return CaptureRegion{Rect{sat_sub(ix0, window.x), sat_sub(iy0, window.y), iw, ih},
                       Rect{ix0, iy0, search.w, search.h}};
}

AnchorAndSafe anchor_and_safe_rect(const Rect& search, const std::optional<Point>& last_hit) {
  AnchorAndSafe out;
  out.anchor = last_hit ? *last_hit
                        : Point{sat_add(search.x, search.w / 2), sat_add(search.y, search.h / 2)};
  out.safe = SafeRect{search.x, search.y, sat_add(search.x, search.w), sat_add(search.y, search.h)};
  return out;
}

Cell cell_of(std::int32_t px, std::int32_t py, std::int32_t grid) {
  const std::int64_t g = std::max<std::int32_t>(1, grid);
  const auto floor_div = [g](std::int64_t v) {
    std::int64_t q = v / g;
    if (v % g != 0 && v < 0) --q;
    return static_cast<std::int32_t>(q);
  };
  return Cell{floor_div(px), floor_div(py)};
}

bool HitMap::front_expired(std::uint64_t now_ms) const {
  if (order_.empty()) return false;
  if (cooldown_ms_ == 0) return order_.size() >= kRecentCells;
  const std::uint64_t at = order_.front().at;
  return now_ms > at && now_ms - at >= cooldown_ms_;
}

void HitMap::record(const Cell& cell, std::uint64_t now_ms) {
  if (auto it = index_.find(cell); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
  while (front_expired(now_ms)) {
    index_.erase(order_.front().cell);
    order_.pop_front();
  }
  order_.push_back(Entry{cell, now_ms});
  index_.emplace(cell, std::prev(order_.end()));
}

std::optional<std::uint64_t> HitMap::last_hit(const Cell& cell) const {
  auto it = index_.find(cell);
  if (it == index_.end()) return std::nullopt;
  return it->second->at;
}

ClickGate click_gate(const TrackingSettings& s, std::int32_t px, std::int32_t py, float confidence,
                     const Rect& window, const Rect& search, std::uint64_t now_ms,
                     const HitMap& hits) {
  ClickGate g;
  g.inside_window = window.w > 0 && window.h > 0 && contains(window, px, py);
  g.inside_search_rect = contains(search, px, py);
  g.confidence_ok = std::isfinite(confidence) && confidence >= s.threshold;
  g.cell = cell_of(px, py, s.grid);
  g.last_hit_ms = hits.last_hit(g.cell);
  g.dedup_ok = true;
  if (g.last_hit_ms && s.cooldown_ms > 0) {
    const std::uint64_t since = now_ms > *g.last_hit_ms ? now_ms - *g.last_hit_ms : 0;
    g.dedup_ok = since >= s.cooldown_ms;
  }
  g.cooldown_ok = true;
  if (!g.inside_window)
    g.reason = "outside_window";
  else if (!g.inside_search_rect)
    g.reason = "outside_search_rect";
  else if (!g.confidence_ok)
    g.reason = "low_conf";
  else if (!g.dedup_ok)
    g.reason = "dedup";
  else
    g.reason = "ok";
  return g;
}

}  // namespace runtime
