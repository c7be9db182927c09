#include "platform/x11/windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <thread>

#include "base/utf8.h"

namespace platform::x11 {

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

std::optional<std::string> read_title(Connection& conn, Window w) {
  Display* d = conn.get();
  Atom utf8 = conn.atom("UTF8_STRING");
  if (auto p = get_property(d, w, conn.atom("_NET_WM_NAME"), utf8);
      p && p->format == 8 && p->type == utf8)
    return p->text();
  auto p = get_property(d, w, XA_WM_NAME);
  if (!p || p->format != 8) return std::nullopt;
  if (p->type == XA_STRING) return base::latin1_to_utf8(p->text());
  if (p->type == utf8) return p->text();
  // COMPOUND_TEXT and other encodings: let Xlib convert.
  XTextProperty tp{p->data.get(), p->type, p->format, p->count};
  char** list = nullptr;
  int n = 0;
  std::optional<std::string> out;
  if (Xutf8TextPropertyToTextList(d, &tp, &list, &n) >= Success && list && n > 0) out = list[0];
  if (list) XFreeStringList(list);
  return out;
}

std::optional<long> read_cardinal(Connection& conn, Window w, const char* name) {
  auto p = get_property(conn.get(), w, conn.atom(name), XA_CARDINAL, 1);
  if (!p || p->format != 32 || p->count < 1) return std::nullopt;
  return p->longs()[0];
}

std::vector<long> read_cardinals(Connection& conn, Window w, const char* name, long count) {
  std::vector<long> out;
  auto p = get_property(conn.get(), w, conn.atom(name), XA_CARDINAL, count);
  if (!p || p->format != 32) return out;
  for (unsigned long i = 0; i < p->count; ++i) out.push_back(p->longs()[i]);
  return out;
}

std::vector<Atom> read_atoms(Connection& conn, Window w, const char* name) {
  std::vector<Atom> out;
  auto p = get_property(conn.get(), w, conn.atom(name), XA_ATOM);
  if (!p || p->format != 32) return out;
  for (unsigned long i = 0; i < p->count; ++i) out.push_back(static_cast<Atom>(p->longs()[i]));
  return out;
}

std::vector<Window> read_windows(Connection& conn, Window w, const char* name) {
  std::vector<Window> out;
  auto p = get_property(conn.get(), w, conn.atom(name), XA_WINDOW);
  if (!p || p->format != 32) return out;
  for (unsigned long i = 0; i < p->count; ++i) out.push_back(static_cast<Window>(p->longs()[i]));
  return out;
}

bool has_wm_state(Connection& conn, Window w) {
  return get_property(conn.get(), w, conn.atom("WM_STATE"), AnyPropertyType, 2).has_value();
}

// The window holding WM_STATE at or below `w` (breadth first, a few levels deep).
Window find_client(Connection& conn, Window w, int depth = 3) {
  if (has_wm_state(conn, w)) return w;
  if (depth == 0) return None;
  Window root_ret = None, parent = None;
  Window* children = nullptr;
  unsigned n = 0;
  ErrorTrap trap(conn.get());
  if (!XQueryTree(conn.get(), w, &root_ret, &parent, &children, &n) || trap.first_error()) {
    if (children) XFree(children);
    return None;
  }
  XPtr<Window> guard(children);
  for (unsigned i = n; i-- > 0;) {  // top-most child first
    if (Window c = find_client(conn, children[i], depth - 1)) return c;
  }
  return None;
}

void send_root_message(Connection& conn, Window w, const char* type, long l0, long l1 = 0,
                       long l2 = 0) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = conn.atom(type);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  XSendEvent(conn.get(), conn.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
}

// Watches what the window manager changes while it acts on a window: the root's properties
// (_NET_ACTIVE_WINDOW) and the window's own (WM_STATE, _NET_WM_STATE), its mapping and its
// focus. The events go to a connection of the watcher's own, so that the caller's connection
// gets none. Made before the request is sent, so no change can slip in between.
class ChangeWatch {
 public:
  ChangeWatch(Connection& conn, Window w) {
    auto c = Connection::open(DisplayString(conn.get()));
    if (!c) return;
    ErrorTrap trap(c->get());
    XSelectInput(c->get(), c->root(), PropertyChangeMask);
    XSelectInput(c->get(), w, PropertyChangeMask | StructureNotifyMask | FocusChangeMask);
    if (!trap.sync()) watcher_ = std::move(*c);
  }

  // Answers true as soon as `pred` holds, false when it still does not at the timeout.
  // `pred` is asked again after each change the watcher sees; without a watcher (no second
  // connection could be opened, or the window is gone) it is asked at once and at the end
  // only, as nothing could wake a look in between.
  template <class Pred>
  bool wait_for(milliseconds timeout, Pred pred) {
    const auto end = SteadyClock::now() + timeout;
    if (!watcher_) {
      if (pred()) return true;
      std::this_thread::sleep_until(end);
      return pred();
    }
    Display* d = watcher_->get();
    for (;;) {
      // Changes already read go first: each only says "look again".
      while (watcher_->alive() && XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
      }
      if (pred()) return true;
      const auto left = std::chrono::ceil<milliseconds>(end - SteadyClock::now()).count();
      if (left <= 0 || !watcher_->alive()) return false;
      pollfd f{ConnectionNumber(d), POLLIN, 0};
      if (poll(&f, 1, static_cast<int>(left)) < 0 && errno != EINTR) return pred();
    }
  }

 private:
  std::optional<Connection> watcher_;
};

}  // namespace

ClientWindow::Box ClientWindow::outer() const {
  const auto sum = [](long long a, long long b) {
    return static_cast<int>(std::clamp<long long>(a + b, INT_MIN, INT_MAX));
  };
  return Box{sum(x, -static_cast<long long>(frame_left)),
             sum(y, -static_cast<long long>(frame_top)),
             sum(width, static_cast<long long>(frame_left) + frame_right),
             sum(height, static_cast<long long>(frame_top) + frame_bottom)};
}

pid_t window_pid(Connection& conn, Window w) {
  if (w == None || !conn.alive()) return 0;
  if (auto pid = read_cardinal(conn, w, "_NET_WM_PID"); pid && *pid > 0 && *pid <= INT32_MAX)
    return static_cast<pid_t>(*pid);
  // Many programs (Xt and Motif ones, xcalc, xeyes) never set the property: ask the server
  // which process the window's client is (X-Resource 1.2; local clients only).
  Display* d = conn.get();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!conn.alive() || !XResQueryExtension(d, &event_base, &error_base) ||
      !XResQueryVersion(d, &major, &minor) || (major == 1 && minor < 2) || major < 1 ||
      !conn.alive())
    return 0;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  ErrorTrap trap(d);
  const Status st = XResQueryClientIds(d, 1, &spec, &count, &ids);
  pid_t pid = 0;
  if (st == Success && !trap.first_error() && ids) {
    for (long i = 0; i < count; ++i)
      if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID)
        if (const pid_t p = XResGetClientPid(&ids[i]); p > 0) pid = p;
  }
  if (ids) XResClientIdsDestroy(count, ids);
  return pid;
}

std::string process_name(pid_t pid) {
  if (pid <= 0) return {};
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

bool has_ewmh_manager(Connection& conn) {
  auto check = read_windows(conn, conn.root(), "_NET_SUPPORTING_WM_CHECK");
  if (check.empty() || check[0] == None) return false;
  // The check window must exist and point to itself.
  auto self = read_windows(conn, check[0], "_NET_SUPPORTING_WM_CHECK");
  return !self.empty() && self[0] == check[0];
}

namespace {

std::optional<ClientWindow> describe(Connection& conn, Window w,
                                     std::optional<long> current_desktop);

}  // namespace

std::optional<ClientWindow> describe_window(Connection& conn, Window w) {
  if (w == None || !conn.alive()) return std::nullopt;
  return describe(conn, w, read_cardinal(conn, conn.root(), "_NET_CURRENT_DESKTOP"));
}

namespace {

std::optional<ClientWindow> describe(Connection& conn, Window w, std::optional<long> current) {
  Display* d = conn.get();
  XWindowAttributes attrs{};
  {
    ErrorTrap trap(d);
    if (!XGetWindowAttributes(d, w, &attrs) || trap.first_error()) return std::nullopt;
  }
  ClientWindow cw;
  cw.id = w;
  cw.mapped = attrs.map_state == IsViewable;
  cw.width = attrs.width;
  cw.height = attrs.height;
  {
    // Attributes give a position relative to the parent (the manager's frame): translate.
    ErrorTrap trap(d);
    Window child = None;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(d, w, conn.root(), 0, 0, &rx, &ry, &child) || trap.first_error())
      return std::nullopt;
    cw.x = rx;
    cw.y = ry;
  }
  if (auto ext = read_cardinals(conn, w, "_NET_FRAME_EXTENTS", 4); ext.size() == 4) {
    // Left, right, top, bottom; nonsense (negative or huge) counts as no frame.
    const auto side = [](long v) { return v >= 0 && v <= 10000 ? static_cast<int>(v) : 0; };
    cw.frame_left = side(ext[0]);
    cw.frame_right = side(ext[1]);
    cw.frame_top = side(ext[2]);
    cw.frame_bottom = side(ext[3]);
  }
  cw.pid = window_pid(conn, w);
  {
    XClassHint hint{};
    ErrorTrap trap(d);
    if (XGetClassHint(d, w, &hint) && !trap.first_error()) {
      if (hint.res_class && *hint.res_class)
        cw.owner = hint.res_class;
      else if (hint.res_name)
        cw.owner = hint.res_name;
    }
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (cw.owner.empty()) cw.owner = process_name(cw.pid);
  cw.title = read_title(conn, w);

  const Atom hidden = conn.atom("_NET_WM_STATE_HIDDEN");
  const Atom above = conn.atom("_NET_WM_STATE_ABOVE");
  for (Atom a : read_atoms(conn, w, "_NET_WM_STATE")) {
    if (a == hidden) cw.hidden = true;
    if (a == above) cw.above = true;
  }
  if (auto st = get_property(d, w, conn.atom("WM_STATE"), AnyPropertyType, 2);
      st && st->format == 32 && st->count >= 1 && st->longs()[0] == IconicState)
    cw.hidden = true;

  if (auto desk = read_cardinal(conn, w, "_NET_WM_DESKTOP")) {
    const long all = 0xFFFFFFFFL;
    if (current && *desk != all && (*desk & all) != all && *desk != *current)
      cw.other_desktop = true;
  }

  auto types = read_atoms(conn, w, "_NET_WM_WINDOW_TYPE");
  if (!types.empty()) {
    const Atom t = types.front();
    if (t == conn.atom("_NET_WM_WINDOW_TYPE_NORMAL"))
      cw.kind = WindowKind::normal;
    else if (t == conn.atom("_NET_WM_WINDOW_TYPE_DIALOG"))
      cw.kind = WindowKind::dialog;
    else if (t == conn.atom("_NET_WM_WINDOW_TYPE_UTILITY"))
      cw.kind = WindowKind::utility;
    else if (t == conn.atom("_NET_WM_WINDOW_TYPE_DOCK"))
      cw.kind = WindowKind::dock;
    else if (t == conn.atom("_NET_WM_WINDOW_TYPE_DESKTOP"))
      cw.kind = WindowKind::desktop;
    else if (t == conn.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"))
      cw.kind = WindowKind::notification;
    else
      cw.kind = WindowKind::other;
  }
  return cw;
}

}  // namespace

XResult<std::vector<ClientWindow>> list_client_windows(Connection& conn) {
  if (!conn.alive()) return std::unexpected(XFailure{"X connection lost"});
  std::vector<Window> bottom_to_top;
  if (has_ewmh_manager(conn)) {
    bottom_to_top = read_windows(conn, conn.root(), "_NET_CLIENT_LIST_STACKING");
    if (bottom_to_top.empty()) bottom_to_top = read_windows(conn, conn.root(), "_NET_CLIENT_LIST");
  } else {
    Window root_ret = None, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    ErrorTrap trap(conn.get());
    if (!XQueryTree(conn.get(), conn.root(), &root_ret, &parent, &children, &n) ||
        trap.first_error()) {
      if (children) XFree(children);
      return std::unexpected(XFailure{"cannot read the window tree"});
    }
    XPtr<Window> guard(children);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      ErrorTrap t2(conn.get());
      if (!XGetWindowAttributes(conn.get(), children[i], &a) || t2.first_error()) continue;
      if (a.override_redirect || a.c_class != InputOutput) continue;
      Window client = find_client(conn, children[i]);
      if (client == None && a.map_state == IsViewable) client = children[i];
      if (client != None) bottom_to_top.push_back(client);
    }
  }
  std::vector<ClientWindow> out;
  out.reserve(bottom_to_top.size());
  const auto current = read_cardinal(conn, conn.root(), "_NET_CURRENT_DESKTOP");
  for (auto it = bottom_to_top.rbegin(); it != bottom_to_top.rend(); ++it)
    if (auto cw = describe(conn, *it, current)) out.push_back(std::move(*cw));
  return out;
}

namespace {

// Whether a point (relative to the window) lies in the window's input region. Windows that
// let input through (an empty input shape, as click-through overlays have) contain nothing.
bool accepts_input_at(Connection& conn, Window w, int x, int y) {
  Display* d = conn.get();
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!conn.alive()) return false;
  if (!XShapeQueryExtension(d, &ev, &err) || !XShapeQueryVersion(d, &major, &minor) ||
      (major == 1 && minor < 1))
    return true;
  ErrorTrap trap(d);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
  if (trap.first_error()) {
    if (rects) XFree(rects);
    return false;
  }
  XPtr<XRectangle> guard(rects);
  for (int i = 0; i < count; ++i)
    if (x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width &&
        y < rects[i].y + rects[i].height)
      return true;
  return false;
}

}  // namespace

Window client_window_at(Connection& conn, int x, int y) {
  if (!conn.alive()) return None;
  Display* d = conn.get();
  Window root_ret = None, parent = None;
  Window* children = nullptr;
  unsigned n = 0;
  {
    ErrorTrap trap(d);
    if (!XQueryTree(d, conn.root(), &root_ret, &parent, &children, &n) || trap.first_error()) {
      if (children) XFree(children);
      return None;
    }
  }
  XPtr<Window> guard(children);
  for (unsigned i = n; i-- > 0 && conn.alive();) {  // top-most first
    XWindowAttributes a{};
    {
      ErrorTrap trap(d);
      if (!XGetWindowAttributes(d, children[i], &a) || trap.first_error()) continue;
    }
    if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
    const int bw = a.border_width;
    if (x < a.x || y < a.y || x >= a.x + a.width + 2 * bw || y >= a.y + a.height + 2 * bw) continue;
    if (!accepts_input_at(conn, children[i], x - a.x - bw, y - a.y - bw)) continue;
    Window client = find_client(conn, children[i]);
    if (client == None) return children[i];
    if (client != children[i]) {
      // The client inside a manager's frame: its own input region counts as well, except
      // over the frame's decorations, which belong to the window too.
      int cx = 0, cy = 0;
      Window dummy = None;
      ErrorTrap trap(d);
      if (XTranslateCoordinates(d, conn.root(), client, x, y, &cx, &cy, &dummy) &&
          !trap.first_error()) {
        XWindowAttributes ca{};
        if (XGetWindowAttributes(d, client, &ca) && cx >= 0 && cy >= 0 && cx < ca.width &&
            cy < ca.height && !accepts_input_at(conn, client, cx, cy))
          continue;
      }
    }
    return client;
  }
  return None;
}

Window active_window(Connection& conn) {
  if (!conn.alive()) return None;
  auto active = read_windows(conn, conn.root(), "_NET_ACTIVE_WINDOW");
  if (!active.empty() && active[0] != None) return active[0];
  Window focus = None;
  int revert = 0;
  if (!conn.alive()) return None;
  XGetInputFocus(conn.get(), &focus, &revert);
  if (focus == PointerRoot || focus == None) return None;
  Window client = find_client(conn, focus, 0);
  return client != None ? client : focus;
}

Window keyboard_focus_client(Connection& conn) {
  if (!conn.alive()) return None;
  Display* d = conn.get();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot || focus == None || focus == conn.root()) return active_window(conn);
  // Up from the focused window (a toolkit's focus proxy inside its top-level, say) to the
  // window that holds WM_STATE, or to the top-level and down from there.
  Window w = focus;
  for (int depth = 0; depth < 16 && conn.alive(); ++depth) {
    if (has_wm_state(conn, w)) return w;
    Window root_ret = None, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    ErrorTrap trap(d);
    const bool ok = XQueryTree(d, w, &root_ret, &parent, &children, &n) && !trap.first_error();
    if (children) XFree(children);
    if (!ok) return active_window(conn);
    if (parent == None || parent == conn.root()) {
      const Window client = find_client(conn, w);
      return client != None ? client : w;
    }
    w = parent;
  }
  return active_window(conn);
}

XResult<void> activate_window(Connection& conn, Window w, milliseconds timeout) {
  Display* d = conn.get();
  if (!describe_window(conn, w)) return std::unexpected(XFailure{"no such window"});
  ChangeWatch watch(conn, w);
  {
    ErrorTrap trap(d);
    if (has_ewmh_manager(conn)) {
      // Source indication 2: a pager acting for the user, which managers always obey.
      send_root_message(conn, w, "_NET_ACTIVE_WINDOW", 2, CurrentTime,
                        static_cast<long>(active_window(conn)));
    } else {
      XMapRaised(d, w);
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
    }
    if (auto e = trap.sync()) return std::unexpected(ErrorTrap::failure("activate window", *e));
  }
  if (!watch.wait_for(timeout, [&] { return active_window(conn) == w; }))
    return std::unexpected(XFailure{"the window manager did not activate the window"});
  return {};
}

XResult<void> minimize_window(Connection& conn, Window w, milliseconds timeout) {
  if (!conn.alive()) return std::unexpected(XFailure{"X connection lost"});
  Display* d = conn.get();
  ChangeWatch watch(conn, w);
  {
    ErrorTrap trap(d);
    XIconifyWindow(d, w, conn.screen());
    if (auto e = trap.sync()) return std::unexpected(ErrorTrap::failure("minimise window", *e));
  }
  if (!watch.wait_for(timeout, [&] {
        auto cw = describe_window(conn, w);
        return cw && cw->hidden;
      }))
    return std::unexpected(XFailure{"the window did not minimise"});
  return {};
}

XResult<void> restore_window(Connection& conn, Window w, milliseconds timeout) {
  Display* d = conn.get();
  auto cw = describe_window(conn, w);
  if (!cw) return std::unexpected(XFailure{"no such window"});
  if (!cw->hidden && cw->mapped) return {};
  ChangeWatch watch(conn, w);
  {
    ErrorTrap trap(d);
    // Mapping an iconic client asks the manager to return it to the normal state.
    XMapWindow(d, w);
    if (auto e = trap.sync()) return std::unexpected(ErrorTrap::failure("restore window", *e));
  }
  if (!watch.wait_for(timeout, [&] {
        auto now = describe_window(conn, w);
        return now && now->mapped && !now->hidden;
      }))
    return std::unexpected(XFailure{"the window did not come back from its minimised state"});
  return {};
}

}  // namespace platform::x11
