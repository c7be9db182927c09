// The simulated frame buffer: captures render the desktop colour and the on-screen windows,
// back to front, in the display's device pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sim/sim_impl.h"

namespace platform::sim {

namespace {

struct PixelRect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// A rectangle in global points as device pixels of a display (origin at its top-left).
PixelRect to_pixels(const Rect& r, const SimDisplay& d) {
  const double s = d.scale;
  return PixelRect{static_cast<std::int64_t>(std::floor((r.x - d.bounds.x) * s)),
                   static_cast<std::int64_t>(std::floor((r.y - d.bounds.y) * s)),
                   static_cast<std::int64_t>(std::ceil((r.x + r.width - d.bounds.x) * s)),
                   static_cast<std::int64_t>(std::ceil((r.y + r.height - d.bounds.y) * s))};
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  return PixelRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                   std::min(a.y1, b.y1)};
}

std::optional<Rect> clip(const Rect& r, const Rect& to) {
  const double x0 = std::max(r.x, to.x), y0 = std::max(r.y, to.y);
  const double x1 = std::min(r.x + r.width, to.x + to.width),
               y1 = std::min(r.y + r.height, to.y + to.height);
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::expected<void, CaptureError> SimPlatform::Impl::capture_rect(DisplayId display,
                                                                  const Rect& rect, Image& out) {
  std::lock_guard lock(state->mu);
  if (state->should_fail(Call::capture)) return std::unexpected(CaptureError::no_image);
  if (!state->scripted_captures.empty()) {
    out = std::move(state->scripted_captures.front());
    state->scripted_captures.pop_front();
    return {};
  }
  const SimDisplay* d = nullptr;
  for (const auto& candidate : state->displays)
    if (candidate.id == display) d = &candidate;
  if (!d || !(d->scale > 0)) return std::unexpected(CaptureError::no_image);
  const auto clipped = clip(rect, d->bounds);
  if (!clipped) return std::unexpected(CaptureError::no_image);

  const PixelRect area = intersect(to_pixels(*clipped, *d), to_pixels(d->bounds, *d));
  if (area.empty()) return std::unexpected(CaptureError::no_image);
  out.width = static_cast<std::size_t>(area.x1 - area.x0);
  out.height = static_cast<std::size_t>(area.y1 - area.y0);
  out.bytes_per_row = out.width * 4;
  // Without the screen-recording permission the system hands out no pixels.
  if (!state->granted[static_cast<std::size_t>(Permission::screen_recording)]) {
    out.data.clear();
    return {};
  }
  out.data.resize(out.bytes_per_row * out.height);

  auto fill = [&](const PixelRect& r, const Color& c) {
    for (std::int64_t y = r.y0; y < r.y1; ++y) {
      std::uint8_t* row =
          out.data.data() + static_cast<std::size_t>(y - area.y0) * out.bytes_per_row;
      for (std::int64_t x = r.x0; x < r.x1; ++x) std::memcpy(row + (x - area.x0) * 4, c.data(), 4);
    }
  };
  fill(area, state->desktop);

  for (auto it = state->windows.rbegin(); it != state->windows.rend(); ++it) {
    const SimWindow& w = *it;
    if (!w.on_screen()) continue;
    const PixelRect frame = to_pixels(w.frame, *d);
    const PixelRect visible = intersect(frame, area);
    if (visible.empty()) continue;
    fill(visible, w.color);
    if (!w.content) continue;
    const Image& img = *w.content;
    if (img.bytes_per_row < img.width * 4 || img.data.size() < img.bytes_per_row * img.height)
      continue;
    const PixelRect content{frame.x0, frame.y0, frame.x0 + static_cast<std::int64_t>(img.width),
                            frame.y0 + static_cast<std::int64_t>(img.height)};
    const PixelRect drawn = intersect(content, visible);
    for (std::int64_t y = drawn.y0; y < drawn.y1; ++y) {
      const std::uint8_t* src = img.data.data() +
                                static_cast<std::size_t>(y - frame.y0) * img.bytes_per_row +
                                static_cast<std::size_t>(drawn.x0 - frame.x0) * 4;
      std::uint8_t* dst = out.data.data() +
                          static_cast<std::size_t>(y - area.y0) * out.bytes_per_row +
                          static_cast<std::size_t>(drawn.x0 - area.x0) * 4;
      std::memcpy(dst, src, static_cast<std::size_t>(drawn.x1 - drawn.x0) * 4);
    }
  }
  return {};
}

}  // namespace platform::sim
