// The pure rules of the tracking loop: its effective settings, the search rectangle of a
// tick, the capture region and locate frame derived from it, the anchor and safe rectangle
// of candidate selection, and the click gate with its map of recently clicked grid cells.
// Additions and subtractions saturate at the signed 32-bit limits; halvings truncate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "config/targets.h"
#include "runtime/decision/multi_decide.h"
#include "runtime/types.h"

namespace runtime {

using decision::Point;
using decision::SafeRect;

// Settings and capture-rectangle values fixed when the loop starts.
struct TrackingSettings {
  std::int32_t local_radius = 1;
  std::uint32_t miss_step = 1;
  std::int32_t grid = 1;
  std::uint64_t cooldown_ms = 0;
  float threshold = 0.0F;
  std::optional<SafeRect> grown_capture;  // the usable capture rectangle widened by 64
  std::optional<Point> initial_last_hit;  // the capture rectangle's centre, whatever its size

  static TrackingSettings from_spec(const RuntimeTaskSpec& spec);
};

// Where a tick searches.
Rect search_rect(const TrackingSettings& s, const Rect& window, std::uint32_t miss_streak,
                 const std::optional<Point>& last_hit);

struct CaptureRegion {
  Rect region;        // relative to the window's top-left corner
  Rect locate_frame;  // in screen points: the intersection's origin, the search size
};

// The part of the search rectangle inside the window; none when that is empty (REGION_OOB).
std::optional<CaptureRegion> capture_region(const Rect& search, const Rect& window);

struct AnchorAndSafe {
  Point anchor;
  SafeRect safe;
};

// The anchor is the last hit, else the search rectangle's centre; the safe rectangle is the
// search rectangle as bounds.
AnchorAndSafe anchor_and_safe_rect(const Rect& search, const std::optional<Point>& last_hit);

struct Cell {
  std::int32_t gx = 0;
  std::int32_t gy = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The grid cell of a point, rounding toward negative infinity.
Cell cell_of(std::int32_t px, std::int32_t py, std::int32_t grid);

struct CellHash {
  std::size_t operator()(const Cell& c) const noexcept {
    return std::hash<std::uint64_t>{}(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.gx)) << 32) |
        static_cast<std::uint32_t>(c.gy));
  }
};

// The time of the last click in each recently clicked cell (milliseconds since the task
// started). With a cooldown, a cell is kept exactly as long as it can still refuse a click:
// an entry is let go once its cooldown has run out, never earlier, so the map holds at most
// the cells clicked within one cooldown. Without a cooldown no click depends on the map; it
// then keeps the kRecentCells most recently clicked cells for the traces.
// Hits are recorded in the order of their times (the run's clock never goes back).
class HitMap {
 public:
  static constexpr std::size_t kRecentCells = 256;

  explicit HitMap(std::uint64_t cooldown_ms = 0) : cooldown_ms_(cooldown_ms) {}

  void record(const Cell& cell, std::uint64_t now_ms);
  std::optional<std::uint64_t> last_hit(const Cell& cell) const;
  std::size_t size() const { return index_.size(); }

 private:
  struct Entry {
    Cell cell;
    std::uint64_t at;
  };
  // Whether the oldest entry can go before a hit at `now_ms` is recorded.
  bool front_expired(std::uint64_t now_ms) const;

  std::uint64_t cooldown_ms_;
  std::list<Entry> order_;  // oldest first
  std::unordered_map<Cell, std::list<Entry>::iterator, CellHash> index_;
};

struct ClickGate {
  bool inside_window = false;
  bool inside_search_rect = false;
  bool confidence_ok = false;
  bool cooldown_ok = true;
  bool dedup_ok = true;
  Cell cell;
  std::optional<std::uint64_t> last_hit_ms;  // the cell's stored time
  std::string reason;  // "outside_window", "outside_search_rect", "low_conf", "dedup", "ok"
};

ClickGate click_gate(const TrackingSettings& s, std::int32_t px, std::int32_t py, float confidence,
                     const Rect& window, const Rect& search, std::uint64_t now_ms,
                     const HitMap& hits);

}  // namespace runtime
