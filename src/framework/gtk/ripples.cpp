#include "framework/gtk/ripples.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace framework::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// Frames while a ripple lives: 30 a second.
constexpr int kFrameMs = 33;
// Ripples on screen at once: a new one every period, each living kLifeMs.
constexpr std::size_t kPool = RippleLayer::kLifeMs / RippleLayer::kPeriodMs + 1;
// The window of one ripple, in logical pixels: the 12-pixel ring grown to 1.6 times with its
// glow.
constexpr int kSizeLogical = 56;

// The ripple's green, #18ff6d.
constexpr double kRed = 0x18 / 255.0, kGreen = 1.0, kBlue = 0x6d / 255.0;

}  // namespace

struct RippleLayer::State {
  // Shared with the threads that ask for ripples.
  std::mutex mutex;
  std::optional<PhysicalPosition> pending;
  bool running = false;  // a tick is queued or the frame timer runs
  std::atomic<std::uint64_t> requested{0}, shown{0};

  // Main thread only.
  Display* display = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  bool argb = false;
  bool composited = true;
  int size = kSizeLogical;
  double scale = 1;
  guint timer = 0;
  std::optional<Clock::time_point> last_start;

  struct Ripple {
    ::Window window = 0;
    cairo_surface_t* front = nullptr;
    cairo_surface_t* back = nullptr;
    bool live = false;
    Clock::time_point start{};
  };
  std::array<Ripple, kPool> pool{};

  ~State() {
    if (timer != 0) g_source_remove(timer);
    for (Ripple& r : pool) {
      if (r.back != nullptr) cairo_surface_destroy(r.back);
      if (r.front != nullptr) cairo_surface_destroy(r.front);
      if (r.window != 0 && display != nullptr) XDestroyWindow(display, r.window);
    }
    if (colormap != 0 && display != nullptr) XFreeColormap(display, colormap);
    if (display != nullptr) XFlush(display);
  }

  bool make_window(Ripple& r) {
    ::Window root = DefaultRootWindow(display);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.border_pixel = 0;
    a.background_pixel = 0;
    a.event_mask = 0;
    unsigned long mask = CWOverrideRedirect | CWBorderPixel | CWBackPixel | CWEventMask;
    if (colormap != 0) {
      a.colormap = colormap;
      mask |= CWColormap;
    }
    r.window = XCreateWindow(display, root, 0, 0, static_cast<unsigned>(size),
                             static_cast<unsigned>(size), 0, depth, InputOutput, visual, mask, &a);
    if (r.window == 0) return false;
    // Click-through: an empty input shape.
    XShapeCombineRectangles(display, r.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XStoreName(display, r.window, "click ripple");
    std::string name = "click-ripple";
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(display, r.window, &hint);
    r.front = cairo_xlib_surface_create(display, r.window, visual, size, size);
    r.back = cairo_surface_create_similar(r.front, CAIRO_CONTENT_COLOR_ALPHA, size, size);
    return true;
  }

  // Without a compositor the window's transparent pixels would show black: the window is
  // cut to the ring's disc instead.
  void shape_to_disc(const Ripple& r, double radius) {
    std::vector<XRectangle> rows;
    const double c = size / 2.0;
    for (int y = 0; y < size; ++y) {
      const double dy = y + 0.5 - c;
      if (std::abs(dy) >= radius) continue;
      const double half = std::sqrt(radius * radius - dy * dy);
      const auto left = static_cast<short>(std::max(0.0, std::floor(c - half)));
      const auto right = static_cast<short>(std::min<double>(size, std::ceil(c + half)));
      rows.push_back({left, static_cast<short>(y), static_cast<unsigned short>(right - left), 1});
    }
    XShapeCombineRectangles(display, r.window, ShapeBounding, 0, 0, rows.data(),
                            static_cast<int>(rows.size()), ShapeSet, YXBanded);
  }

  // One frame of a ripple `t` (0 to 1) into its life: a ring with a soft glow and a dot,
  // growing from 0.4 to 1.6 times its size and fading out, easing out.
  void draw(Ripple& r, double t) {
    const double e = 1 - (1 - t) * (1 - t);
    const double k = (0.4 + 1.2 * e) * scale;
    const double alpha = 0.8 * (1 - e);
    const double c = size / 2.0;
    const double radius = 6 * k;
    const double glow = radius + 10 * k;

    cairo_t* cr = cairo_create(r.back);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_pattern_t* halo = cairo_pattern_create_radial(c, c, radius * 0.8, c, c, glow);
    cairo_pattern_add_color_stop_rgba(halo, 0, kRed, kGreen, kBlue, alpha * 0.7);
    cairo_pattern_add_color_stop_rgba(halo, 1, kRed, kGreen, kBlue, 0);
    cairo_set_source(cr, halo);
    cairo_arc(cr, c, c, glow, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_pattern_destroy(halo);
    cairo_set_source_rgba(cr, kRed, kGreen, kBlue, alpha);
    cairo_set_line_width(cr, 2 * k);
    cairo_arc(cr, c, c, radius - k, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, kRed, kGreen, kBlue, alpha * 0.75);
    cairo_arc(cr, c, c, 3 * k, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_destroy(cr);

    if (!composited) shape_to_disc(r, radius + k);
    cr = cairo_create(r.front);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, r.back, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(r.front);
  }

  bool compositor_running() {
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    Atom atom = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, atom) != None;
  }

  void begin(PhysicalPosition at, Clock::time_point now) {
    // After a pause, look again whether a compositor draws the transparent parts.
    if (!last_start || now - *last_start > std::chrono::seconds(1)) {
      composited = argb && compositor_running();
    }
    last_start = now;
    Ripple* slot = &pool[0];
    for (Ripple& r : pool) {
      if (!r.live) {
        slot = &r;
        break;
      }
      if (r.start < slot->start) slot = &r;
    }
    if (slot->window == 0 && !make_window(*slot)) return;
    slot->live = true;
    slot->start = now;
    shown.fetch_add(1, std::memory_order_relaxed);
    XMoveWindow(display, slot->window, at.x - size / 2, at.y - size / 2);
    XMapRaised(display, slot->window);
    draw(*slot, 0);
  }

  // One step: a waiting ripple starts once its period has come, the live ones move on a
  // frame. Answers whether anything is still to do.
  bool tick() {
    const auto now = Clock::now();
    std::optional<PhysicalPosition> start;
    {
      std::lock_guard lock(mutex);
      if (pending &&
          (!last_start || now - *last_start >= std::chrono::milliseconds(kPeriodMs - 4))) {
        start = pending;
        pending.reset();
      }
    }
    bool any = false;
    for (Ripple& r : pool) {
      if (!r.live) continue;
      const double t = std::chrono::duration<double, std::milli>(now - r.start).count() / kLifeMs;
      if (t >= 1) {
        r.live = false;
        XUnmapWindow(display, r.window);
      } else {
        draw(r, t);
        any = true;
      }
    }
    if (start) {
      begin(*start, now);
      any = true;
    }
    XFlush(display);
    std::lock_guard lock(mutex);
    if (!any && !pending) {
      running = false;
      return false;
    }
    return true;
  }
};

namespace {

using Weak = std::weak_ptr<RippleLayer::State>;

// A tick with X errors ignored: GTK ends the program on an error nobody trapped, and a
// ripple is never worth that.
bool guarded_tick(RippleLayer::State& state) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  const bool more = state.tick();
  gdk_x11_display_error_trap_pop_ignored(display);
  return more;
}

gboolean on_frame(gpointer data) {
  auto state = static_cast<Weak*>(data)->lock();
  if (!state) return G_SOURCE_REMOVE;
  if (guarded_tick(*state)) return G_SOURCE_CONTINUE;
  state->timer = 0;
  return G_SOURCE_REMOVE;
}

void drop_weak(gpointer data) { delete static_cast<Weak*>(data); }

// The first tick after a pause: at once, then on the frame timer while anything lives.
gboolean on_wake(gpointer data) {
  auto state = static_cast<Weak*>(data)->lock();
  if (!state) return G_SOURCE_REMOVE;
  if (guarded_tick(*state) && state->timer == 0) {
    state->timer =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kFrameMs, on_frame, new Weak(state), drop_weak);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

RippleLayer::RippleLayer() : state_(std::make_shared<State>()) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
  State& s = *state_;
  s.display = GDK_DISPLAY_XDISPLAY(gdk);
  GdkWindow* root = gdk_get_default_root_window();
  s.scale = root != nullptr ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
  s.size = static_cast<int>(kSizeLogical * s.scale);
  XVisualInfo info{};
  if (XMatchVisualInfo(s.display, DefaultScreen(s.display), 32, TrueColor, &info) != 0) {
    s.visual = info.visual;
    s.depth = 32;
    s.argb = true;
    s.colormap = XCreateColormap(s.display, DefaultRootWindow(s.display), info.visual, AllocNone);
  } else {
    s.visual = DefaultVisual(s.display, DefaultScreen(s.display));
    s.depth = DefaultDepth(s.display, DefaultScreen(s.display));
  }
}

RippleLayer::~RippleLayer() = default;

void RippleLayer::request(PhysicalPosition at) {
  State& s = *state_;
  if (s.display == nullptr) return;
  s.requested.fetch_add(1, std::memory_order_relaxed);
  bool wake = false;
  {
    std::lock_guard lock(s.mutex);
    s.pending = at;
    wake = !s.running;
    s.running = true;
  }
  if (wake) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, on_wake, new Weak(state_), drop_weak);
  }
}

RippleLayer::Stats RippleLayer::stats() const {
  return {state_->requested.load(), state_->shown.load()};
}

}  // namespace framework::gtk
