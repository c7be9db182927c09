#include "tools/builtins/read_screen.h"

#include <algorithm>
#include <expected>
#include <limits>

#include "screen/capture.h"

namespace tools::builtins {

namespace {

std::int32_t sat(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The requested region: each member an integer within the signed 32-bit range, else 0 (a
// missing member, a fraction, a text). An integer beyond the range is refused rather than
// cut to its low bits, which would capture another part of the window.
std::expected<CaptureRect, CoordinateError> region_of(const Json& region) {
  std::int32_t values[4] = {};
  const char* keys[4] = {"x", "y", "w", "h"};
  for (int i = 0; i < 4; ++i) {
    auto v = coordinate_argument(region, keys[i], std::string("region.") + keys[i]);
    if (!v && v.error().out_of_range) return std::unexpected(std::move(v.error()));
    values[i] = v.value_or(0);
  }
  return CaptureRect{values[0], values[1], values[2], values[3]};
}

Json xywh(const CaptureRect& r) { return Json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }

// The intersection of [a.x, a.x + a.w) x [a.y, a.y + a.h) with the rectangle given by its
// edges; none when it is empty.
std::optional<CaptureRect> clip(const CaptureRect& outer, std::int64_t left, std::int64_t top,
                                std::int64_t right, std::int64_t bottom) {
  const std::int64_t l = std::max<std::int64_t>(outer.x, left);
  const std::int64_t t = std::max<std::int64_t>(outer.y, top);
  const std::int64_t r = std::min<std::int64_t>(sat(std::int64_t{outer.x} + outer.w), right);
  const std::int64_t b = std::min<std::int64_t>(sat(std::int64_t{outer.y} + outer.h), bottom);
  if (r <= l || b <= t) return std::nullopt;
  return CaptureRect{sat(l), sat(t), sat(r - l), sat(b - t)};
}

}  // namespace

std::string read_screen_cache_key(const WindowGuardSpec& target, bool desktop,
                                  const std::optional<CaptureRect>& region) {
  std::string key = std::to_string(target.hwnd.value_or(0)) + "-" +
                    std::to_string(target.pid.value_or(0)) + (desktop ? "-desktop" : "-window");
  if (!region) return key + "-full-dpi1";
  return key + "-" + std::to_string(region->x) + "-" + std::to_string(region->y) + "-" +
         std::to_string(region->w) + "-" + std::to_string(region->h) + "-dpi1";
}

ToolSchema ReadScreenTool::schema() const {
  return {"read_screen", "截取目标窗口内容（默认整窗，可选区域裁剪）",
          Json{{"type", "object"},
               {"properties",
                {{"mode",
                  {{"type", "string"},
                   {"description", "截图模式"},
                   {"enum", {"window", "fullscreen", "desktop"}},
                   {"default", "window"}}},
                 {"region",
                  {{"type", "object"},
                   {"description", "裁剪区域（window-relative）"},
                   {"properties",
                    {{"x", {{"type", "number"}, {"description", "X坐标"}}},
                     {"y", {{"type", "number"}, {"description", "Y坐标"}}},
                     {"w", {{"type", "number"}, {"description", "宽度"}}},
                     {"h", {{"type", "number"}, {"description", "高度"}}}}}}}}}}};
}

std::size_t ReadScreenTool::cached_entries() const {
  std::lock_guard lock(cache_->mutex);
  return cache_->entries.size();
}

ToolResult ReadScreenTool::invoke(const ToolContext& ctx, Json args) const {
  platform::Platform& p = platform_.get();
  platform::Clock& clock = p.clock();
  Stopwatch watch(clock);
  auto fail = [&](std::string_view code) {
    return ToolResult::fail(std::string(code), watch.elapsed_ms());
  };

  std::string mode = "window";
  if (const Json* m = member(args, "mode"); m != nullptr && m->is_string())
    mode = m->get<std::string>();
  std::optional<CaptureRect> region;
  if (const Json* r = member(args, "region"); r != nullptr && r->is_object()) {
    auto requested = region_of(*r);
    if (!requested)
      return coordinate_failure(requested.error(), kInvalidParams, watch.elapsed_ms());
    region = *requested;
  }
  args = nullptr;

  if (!ctx.window_guard) return fail("MISSING_WINDOW_CONTEXT");
  WindowGuardSpec target = *ctx.window_guard;
  // A window named only by its program, class or title is looked up first: capturing the
  // main display in its place would answer for a window that was never found.
  if ((target.hwnd.value_or(0) & 0xFFFFFFFFu) == 0 && window_spec_is_checkable(target)) {
    auto found = window_guard::resolve(p, target);
    if (!found || (found->hwnd.value_or(0) & 0xFFFFFFFFu) == 0) return fail(kWindowNotFound);
    target = std::move(*found);
  }
  const bool desktop = mode == "fullscreen" || mode == "desktop";

  WindowGuardSpec capture_guard = target;
  std::optional<CaptureRect> capture_region = region;
  std::optional<CaptureRect> target_rect, desktop_rect, crop;
  if (desktop) {
    auto t = screen::window_rect_for_window(p, target);
    if (!t) return fail(t.error());
    auto d = screen::window_rect_for_window(p, WindowGuardSpec{});
    if (!d) return fail(d.error());
    target_rect = *t;
    desktop_rect = *d;
    CaptureRect wanted = *t;
    if (region) {
      if (region->x < 0 || region->y < 0 || region->w < 1 || region->h < 1)
        return fail(screen::kRegionOob);
      const std::int64_t left = sat(std::int64_t{t->x} + region->x);
      const std::int64_t top = sat(std::int64_t{t->y} + region->y);
      auto inside = clip(*t, left, top, sat(left + region->w), sat(top + region->h));
      if (!inside) return fail(screen::kRegionOob);
      wanted = *inside;
    }
    auto on_display = clip(*d, wanted.x, wanted.y, sat(std::int64_t{wanted.x} + wanted.w),
                           sat(std::int64_t{wanted.y} + wanted.h));
    if (!on_display) return fail(screen::kRegionOob);
    crop = *on_display;
    capture_guard = WindowGuardSpec{};
    capture_region = CaptureRect{sat(std::int64_t{crop->x} - d->x),
                                 sat(std::int64_t{crop->y} - d->y), crop->w, crop->h};
  }

  const std::string key = read_screen_cache_key(target, desktop, capture_region);
  std::optional<DedupEntry> hit;
  {
    std::lock_guard lock(cache_->mutex);
    auto it = cache_->entries.find(key);
    if (it != cache_->entries.end()) {
      const std::uint64_t now = platform::whole_millis(clock.now().time_since_epoch());
      if (now >= it->second.stored_at_ms && now - it->second.stored_at_ms <= kDedupWindowMs)
        hit = it->second;
      else
        cache_->entries.erase(it);
    }
  }

  screen::CaptureResult capture;
  if (hit) {
    auto w = screen::window_rect_for_window(p, target);
    if (!w) return fail(w.error());
    capture.image_ref = hit->image_ref;
    capture.region = hit->region;
    capture.width = static_cast<std::int32_t>(hit->width);
    capture.height = static_cast<std::int32_t>(hit->height);
    capture.window_rect = *w;
    capture.quality_hint = "unchanged";
  } else {
    auto taken = screen::capture_window(p, capture_guard, capture_region);
    if (!taken) return fail(taken.error());
    capture = std::move(*taken);
    capture.quality_hint = "normal";
    DedupEntry entry{capture.image_ref, capture.region,
                     static_cast<std::uint32_t>(std::max(capture.width, 0)),
                     static_cast<std::uint32_t>(std::max(capture.height, 0)),
                     platform::whole_millis(clock.now().time_since_epoch())};
    std::lock_guard lock(cache_->mutex);
    cache_->entries.insert_or_assign(key, std::move(entry));
  }

  const std::uint64_t latency = watch.elapsed_ms();
  const std::string ctx_hash =
      std::to_string(target.hwnd.value_or(0)) + "-" + std::to_string(target.pid.value_or(0));
  auto or_null = [](const std::optional<CaptureRect>& r) { return r ? xywh(*r) : Json(nullptr); };
  Json data = {
      {"image_ref", capture.image_ref},
      {"width", std::max(capture.width, 0)},
      {"height", std::max(capture.height, 0)},
      {"quality_hint", capture.quality_hint},
      {"window_ctx_hash", ctx_hash},
      {"region",
       {{"x", capture.region.x},
        {"y", capture.region.y},
        {"width", capture.region.w},
        {"height", capture.region.h}}},
      {"window_rect", desktop ? xywh(*target_rect) : xywh(capture.window_rect)},
      {"dedup_hit", hit.has_value()},
      {"mode", mode},
      {"capture_mode", mode == "fullscreen" ? std::string("desktop") : mode},
      {"capture_hwnd", capture_guard.hwnd.value_or(0)},
      {"target_hwnd", target.hwnd.value_or(0)},
      {"capture_window_rect", or_null(desktop_rect)},
      {"desktop_bounds", or_null(desktop_rect)},
      {"target_window_rect", or_null(target_rect)},
      {"capture_region_screen", or_null(crop)},
      {"crop_region", or_null(crop)},
  };
  return ToolResult::ok(std::move(data), latency);
}

}  // namespace tools::builtins
