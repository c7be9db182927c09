#include "platform/x11/connection.h"

#include <X11/Xatom.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::x11 {

struct Connection::State {
  std::atomic<bool> alive{true};
  std::thread::id lost_on{};  // the thread that met the loss (under the registry lock)
};

namespace {

// Displays opened through Connection, with their liveness flag. The X error handler is
// process-wide, so it needs to know which displays are ours. Never destroyed: connections
// held by objects with static or thread storage close during exit, in whatever order the
// runtime tears those down, and still find it.
std::mutex g_registry_mutex;
std::unordered_map<Display*, Connection::State*>& registry() {
  static auto* map = new std::unordered_map<Display*, Connection::State*>;
  return *map;
}

// The error handler that was installed before ours, for displays we do not own.
std::atomic<XErrorHandler> g_previous_handler{nullptr};

thread_local ErrorTrap* t_trap = nullptr;

std::string error_text(Display* dpy, int code) {
  char buf[256] = {};
  XGetErrorText(dpy, code, buf, sizeof buf);
  return buf;
}

std::atomic<XIOErrorHandler> g_previous_io_handler{nullptr};

// Displays of connections whose server went away while another thread was using them:
// kept here, never closed (see Connection::close).
std::vector<Display*>& abandoned() {
  static auto* list = new std::vector<Display*>;  // never destroyed: the displays stay reachable
  return *list;
}

// Marks one of our connections dead; answers whether it was ours.
bool mark_dead(Display* dpy) {
  std::lock_guard lock(g_registry_mutex);
  auto it = registry().find(dpy);
  if (it == registry().end()) return false;
  if (it->second->alive.exchange(false)) {
    it->second->lost_on = std::this_thread::get_id();
    std::fprintf(stderr, "[platform][x11] connection to the X server lost\n");
  }
  return true;
}

// The server went away. Xlib would end the process; for our connections the connection
// is marked dead instead and every user sees that on its next call. Other connections (a
// toolkit's) keep the handler they had.
int io_error_handler(Display* dpy) {
  if (mark_dead(dpy)) return 0;
  XIOErrorHandler prev = g_previous_io_handler.load();
  if (prev) return prev(dpy);
  std::fprintf(stderr, "X connection to %s broken\n", DisplayString(dpy));
  std::exit(1);
}

void io_exit_handler(Display* dpy, void*) {
  // Called after the handler above returned: nothing more to do for our connections.
  if (!mark_dead(dpy)) std::exit(1);
}

}  // namespace

int trap_error_handler(Display* dpy, XErrorEvent* ev) {
  for (ErrorTrap* t = t_trap; t; t = t->outer_) {
    if (t->dpy_ == dpy && ev->serial >= t->first_serial_) {
      if (!t->first_) {
        t->first_ = XErrorInfo{ev->error_code,
                               ev->request_code,
                               ev->minor_code,
                               ev->resourceid,
                               error_text(dpy, ev->error_code),
                               ev->serial};
      }
      return 0;
    }
  }
  bool ours = false;
  {
    std::lock_guard lock(g_registry_mutex);
    ours = registry().contains(dpy);
  }
  if (ours) {
    // An error nobody asked about: report and carry on rather than let Xlib exit.
    std::fprintf(stderr, "[platform][x11] unexpected X error: %s (request %d.%d, resource 0x%lx)\n",
                 error_text(dpy, ev->error_code).c_str(), ev->request_code, ev->minor_code,
                 ev->resourceid);
    return 0;
  }
  XErrorHandler prev = g_previous_handler.load();
  if (prev && prev != &trap_error_handler) return prev(dpy, ev);
  return 0;
}

namespace {
void install_error_handler() {
  XErrorHandler old = XSetErrorHandler(&trap_error_handler);
  if (old && old != &trap_error_handler) g_previous_handler.store(old);
}

void install_io_error_handler() {
  XIOErrorHandler old = XSetIOErrorHandler(&io_error_handler);
  if (old && old != &io_error_handler) g_previous_io_handler.store(old);
}
}  // namespace

XResult<Connection> Connection::open(const std::string& name) {
  static std::once_flag threads_once;
  // Several threads each open their own connection; Xlib's global state (error handlers,
  // the display list) still needs its locks.
  std::call_once(threads_once, [] { XInitThreads(); });
  Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!dpy) {
    const char* env = std::getenv("DISPLAY");
    std::string shown = !name.empty() ? name : (env ? env : "");
    return std::unexpected(XFailure{"cannot open X display \"" + shown + "\""});
  }
  auto state = std::make_unique<State>();
  {
    std::lock_guard lock(g_registry_mutex);
    registry()[dpy] = state.get();
  }
  install_error_handler();
  install_io_error_handler();
  XSetIOErrorExitHandler(dpy, &io_exit_handler, nullptr);
  return Connection(dpy, std::move(state));
}

Connection::Connection(Display* dpy, std::unique_ptr<State> state)
    : dpy_(dpy), state_(std::move(state)) {}

Connection::Connection(Connection&& o) noexcept : dpy_(o.dpy_), state_(std::move(o.state_)) {
  o.dpy_ = nullptr;
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    dpy_ = o.dpy_;
    state_ = std::move(o.state_);
    o.dpy_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (!dpy_) return;
  Display* const dpy = dpy_;
  bool lost_elsewhere = false;
  {
    std::lock_guard lock(g_registry_mutex);
    lost_elsewhere = !state_->alive.load() && state_->lost_on != std::this_thread::get_id();
    if (lost_elsewhere) {
      // Xlib keeps a display locked for the thread that met the loss of its server, and
      // closing it from any other thread waits for that lock forever. Its socket is given
      // back; the rest stays allocated (a few kilobytes once the server is gone).
      registry().erase(dpy);
      abandoned().push_back(dpy);
    }
  }
  if (lost_elsewhere) {
    ::close(ConnectionNumber(dpy));
  } else {
    // Closing syncs with the server first: when the server is gone and this connection
    // has not noticed yet, that is where it notices, and the display must still count as
    // ours then or Xlib ends the process. So it leaves the registry only afterwards, and
    // only if a new connection has not taken its address in the meantime.
    XCloseDisplay(dpy);
    std::lock_guard lock(g_registry_mutex);
    auto it = registry().find(dpy);
    if (it != registry().end() && it->second == state_.get()) registry().erase(it);
  }
  dpy_ = nullptr;
  state_.reset();
}

std::size_t Connection::open_count() {
  std::lock_guard lock(g_registry_mutex);
  return registry().size();
}

Window Connection::root() const { return DefaultRootWindow(dpy_); }
int Connection::screen() const { return DefaultScreen(dpy_); }
int Connection::screen_width() const { return DisplayWidth(dpy_, screen()); }
int Connection::screen_height() const { return DisplayHeight(dpy_, screen()); }
bool Connection::alive() const { return dpy_ && state_ && state_->alive.load(); }

bool display_alive(Display* dpy) {
  if (!dpy) return false;
  std::lock_guard lock(g_registry_mutex);
  auto it = registry().find(dpy);
  return it == registry().end() || it->second->alive.load();
}

Atom Connection::atom(const char* name, bool only_if_exists) const {
  return XInternAtom(dpy_, name, only_if_exists ? True : False);
}

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), first_serial_(NextRequest(dpy)), outer_(t_trap) {
  install_error_handler();
  t_trap = this;
}

ErrorTrap::~ErrorTrap() {
  // Errors of requests still in flight must not reach a handler that no longer knows them:
  // settle them here (they are then dropped) unless the trap was synced already.
  if (LastKnownRequestProcessed(dpy_) < NextRequest(dpy_) - 1 && display_alive(dpy_))
    XSync(dpy_, False);
  t_trap = outer_;
}

std::optional<XErrorInfo> ErrorTrap::sync() {
  if (display_alive(dpy_)) XSync(dpy_, False);
  // The server may have gone away before or during the round trip.
  if (!first_ && !display_alive(dpy_))
    first_ = XErrorInfo{0, 0, 0, 0, "connection to the X server lost"};
  return first_;
}

XFailure ErrorTrap::failure(const std::string& what, const XErrorInfo& info) {
  return XFailure{what + ": " + info.text, info.error_code, info.request_code};
}

std::string Property::text() const {
  if (!data || format != 8) return {};
  return std::string(reinterpret_cast<const char*>(data.get()), count);
}

std::optional<Property> get_property(Display* dpy, Window w, Atom prop, Atom type, long max_longs) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (!display_alive(dpy)) return std::nullopt;
  ErrorTrap trap(dpy);
  int rc = XGetWindowProperty(dpy, w, prop, 0, max_longs, False, type, &actual_type, &actual_format,
                              &items, &after, &data);
  // XGetWindowProperty is a round trip: an error has been seen by now.
  if (rc != Success || trap.first_error() || actual_type == None || !display_alive(dpy)) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property p;
  p.type = actual_type;
  p.format = actual_format;
  p.count = items;
  p.data.reset(data);
  return p;
}

}  // namespace platform::x11
