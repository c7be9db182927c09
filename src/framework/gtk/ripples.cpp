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
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace framework::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// A ripple's life in frames: 30 a second, two to a period. The frames are drawn once, the
// first time a ripple shows, into pixmaps kept in the X server; a frame on screen is then
// the window's background set to one of them: nothing is drawn per click or per frame.
// While ripples come one a period (clicks faster than the eye follows), every other frame
// is skipped: the steps come once a period, and the X server and the compositor repaint
// half as often.
constexpr int kFrameMs = RippleLayer::kPeriodMs / 2;
constexpr int kFrames = RippleLayer::kLifeMs / kFrameMs;
// Ripples on screen at once: a new one every period, each living kLifeMs.
constexpr std::size_t kPool = RippleLayer::kLifeMs / RippleLayer::kPeriodMs + 1;
// The window of one ripple, in logical pixels: the 12-pixel ring grown to 1.6 times with its
// glow.
constexpr int kSizeLogical = 56;

// The ripple's green, #18ff6d.
constexpr double kRed = 0x18 / 255.0, kGreen = 1.0, kBlue = 0x6d / 255.0;

}  // namespace

struct RippleLayer::State {
  // Shared with the threads that ask for ripples, without a lock: a clicking thread never
  // waits for the main thread. The newest point asked for (kNoPoint: none), packed into one
  // word so that it is taken whole.
  static constexpr std::uint64_t kNoPoint = ~std::uint64_t{0};
  std::atomic<std::uint64_t> pending{kNoPoint};
  std::atomic<bool> running{false};  // a step is queued or the frame timer runs
  std::atomic<std::uint64_t> requested{0}, shown{0};

  static std::uint64_t pack(PhysicalPosition at) {
    const auto x = static_cast<std::uint32_t>(at.x), y = static_cast<std::uint32_t>(at.y);
    const std::uint64_t word = (std::uint64_t{x} << 32) | y;
    // The one point that packs to the marker is far off any screen; it shows a pixel over.
    return word == kNoPoint ? word - 1 : word;
  }
  static PhysicalPosition unpack(std::uint64_t word) {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 32)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(word))};
  }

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
  int timer_ms = 0;  // the running timer's interval
  std::optional<Clock::time_point> last_start, prev_start;

  // The drawn frames and, for a screen without a compositor, each frame's disc as rows.
  std::array<Pixmap, kFrames> frames{};
  std::array<std::vector<XRectangle>, kFrames> discs{};
  bool frames_ready = false;

  struct Ripple {
    ::Window window = 0;
    bool live = false;
    bool shaped = false;
    int frame = -1;  // the frame on screen
    Clock::time_point start{};
  };
  std::array<Ripple, kPool> pool{};

  ~State() {
    if (timer != 0) g_source_remove(timer);
    if (display == nullptr) return;
    for (Ripple& r : pool) {
      if (r.window != 0) XDestroyWindow(display, r.window);
    }
    for (Pixmap p : frames) {
      if (p != 0) XFreePixmap(display, p);
    }
    if (colormap != 0) XFreeColormap(display, colormap);
    XFlush(display);
  }

  bool make_window(Ripple& r) {
    ::Window root = DefaultRootWindow(display);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.border_pixel = 0;
    a.background_pixmap = frames[0];
    a.event_mask = 0;
    unsigned long mask = CWOverrideRedirect | CWBorderPixel | CWBackPixmap | CWEventMask;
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
    return true;
  }

  // Without a compositor the window's transparent pixels would show black: the window is
  // cut to the ring's disc instead.
  std::vector<XRectangle> disc_rows(double radius) const {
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
    return rows;
  }

  // The frame `t` (0 to 1) into a ripple's life: a ring with a soft glow and a dot, growing
  // from 0.4 to 1.6 times its size and fading out, easing out.
  void draw(cairo_surface_t* target, double t, std::vector<XRectangle>& disc) const {
    const double e = 1 - (1 - t) * (1 - t);
    const double k = (0.4 + 1.2 * e) * scale;
    const double alpha = 0.8 * (1 - e);
    const double c = size / 2.0;
    const double radius = 6 * k;
    const double glow = radius + 10 * k;

    cairo_t* cr = cairo_create(target);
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
    cairo_surface_flush(target);
    disc = disc_rows(radius + k);
  }

  // Every frame into a pixmap of the server, once.
  bool make_frames() {
    if (frames_ready) return true;
    ::Window root = DefaultRootWindow(display);
    for (int i = 0; i < kFrames; ++i) {
      frames[i] = XCreatePixmap(display, root, static_cast<unsigned>(size),
                                static_cast<unsigned>(size), static_cast<unsigned>(depth));
      if (frames[i] == 0) return false;
      cairo_surface_t* surface = cairo_xlib_surface_create(display, frames[i], visual, size, size);
      draw(surface, static_cast<double>(i) / kFrames, discs[i]);
      cairo_surface_destroy(surface);
    }
    frames_ready = true;
    return true;
  }

  // Puts frame `i` on the ripple's window: its background, repainted by the server.
  void show_frame(Ripple& r, int i) {
    if (r.frame == i) return;
    r.frame = i;
    if (!composited) {
      const auto& rows = discs[i];
      XShapeCombineRectangles(display, r.window, ShapeBounding, 0, 0,
                              const_cast<XRectangle*>(rows.data()), static_cast<int>(rows.size()),
                              ShapeSet, YXBanded);
      r.shaped = true;
    } else if (r.shaped) {
      XShapeCombineMask(display, r.window, ShapeBounding, 0, 0, None, ShapeSet);
      r.shaped = false;
    }
    XSetWindowBackgroundPixmap(display, r.window, frames[i]);
    XClearWindow(display, r.window);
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
    prev_start = last_start;
    last_start = now;
    if (!make_frames()) return;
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
    slot->frame = -1;
    shown.fetch_add(1, std::memory_order_relaxed);
    // The first frame is set before the window shows, so it never shows an older one.
    show_frame(*slot, 0);
    XMoveWindow(display, slot->window, at.x - size / 2, at.y - size / 2);
    XMapRaised(display, slot->window);
  }

  // How often the steps come: once a frame, or once a period while ripples come one a
  // period.
  int step_ms(Clock::time_point now) const {
    constexpr auto kNear = std::chrono::milliseconds(2 * kPeriodMs);
    const bool stream =
        last_start && prev_start && now - *last_start < kNear && *last_start - *prev_start < kNear;
    return stream ? kPeriodMs : kFrameMs;
  }

  // One step: a waiting ripple starts once its period has come, the live ones move on to
  // the frame of their age. Answers whether anything is still to do.
  bool tick() {
    const auto now = Clock::now();
    std::optional<PhysicalPosition> start;
    if (!last_start || now - *last_start >= std::chrono::milliseconds(kPeriodMs - 4)) {
      if (const std::uint64_t word = pending.exchange(kNoPoint); word != kNoPoint)
        start = unpack(word);
    }
    bool any = false;
    for (Ripple& r : pool) {
      if (!r.live) continue;
      const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - r.start);
      // Half a frame of slack: a step that comes a little early still moves on.
      const int frame = static_cast<int>((age.count() + kFrameMs / 2) / kFrameMs);
      if (frame >= kFrames) {
        r.live = false;
        XUnmapWindow(display, r.window);
      } else {
        show_frame(r, frame);
        any = true;
      }
    }
    if (start) {
      begin(*start, now);
      any = true;
    }
    XFlush(display);
    if (any || pending.load() != kNoPoint) return true;
    running.store(false);
    // A request that came in meanwhile saw the steps still running and did not wake them.
    return pending.load() != kNoPoint && !running.exchange(true);
  }
};

namespace {

using Weak = std::weak_ptr<RippleLayer::State>;

// A step with X errors ignored: GTK ends the program on an error nobody trapped, and a
// ripple is never worth that.
bool guarded_tick(RippleLayer::State& state) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  const bool more = state.tick();
  gdk_x11_display_error_trap_pop_ignored(display);
  return more;
}

void drop_weak(gpointer data) { delete static_cast<Weak*>(data); }

gboolean on_frame(gpointer data);

// The step timer at the interval the ripples now need.
void start_timer(const std::shared_ptr<RippleLayer::State>& state) {
  state->timer_ms = state->step_ms(Clock::now());
  state->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(state->timer_ms),
                                    on_frame, new Weak(state), drop_weak);
}

gboolean on_frame(gpointer data) {
  auto state = static_cast<Weak*>(data)->lock();
  if (!state) return G_SOURCE_REMOVE;
  if (!guarded_tick(*state)) {
    state->timer = 0;
    return G_SOURCE_REMOVE;
  }
  if (state->step_ms(Clock::now()) == state->timer_ms) return G_SOURCE_CONTINUE;
  start_timer(state);  // this one goes, its successor steps at the new interval
  return G_SOURCE_REMOVE;
}

// The first step after a pause: at once, then one a frame while anything lives or waits.
// Every ripple steps on the same timer, and a ripple starts on a step, so one wake-up a
// frame serves all of them.
gboolean on_wake(gpointer data) {
  auto state = static_cast<Weak*>(data)->lock();
  if (!state) return G_SOURCE_REMOVE;
  if (guarded_tick(*state) && state->timer == 0) start_timer(state);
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
  s.pending.store(State::pack(at));
  if (!s.running.exchange(true)) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, on_wake, new Weak(state_), drop_weak);
  }
}

RippleLayer::Stats RippleLayer::stats() const {
  return {state_->requested.load(), state_->shown.load()};
}

}  // namespace framework::gtk
