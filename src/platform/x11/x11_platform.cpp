// The X11 platform itself: probing the server's extensions, opening the first connection,
// owning the state and facilities the other x11_*.cpp files define, and the capability
// report. Permissions are answered here too, from the extensions the server offers.
#include "platform/x11/x11_platform_internal.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "platform/keycodes.h"
#include "platform/x11/global_hotkeys.h"
#include "platform/x11/input_tap.h"
#include "platform/x11/keymap.h"
#include "platform/x11/screens.h"
#include "platform/x11/windows.h"

namespace platform::x11 {

namespace {

using Shared = X11Platform::Shared;

// ---------------------------------------------------------------------------------------
// Permissions

class X11Permissions final : public Permissions {
 public:
  explicit X11Permissions(const ServerFeatures& f) : f_(f) {}
  bool check(Permission p) override {
    switch (p) {
      case Permission::accessibility:
        return f_.xtest;
      case Permission::screen_recording:
        return true;  // the core protocol can always read pixels
      case Permission::input_monitoring:
        return f_.record && f_.xinput;
    }
    return false;
  }
  // There is nobody to ask on X: the answer is what the server offers.
  bool request(Permission p) override { return check(p); }

 private:
  const ServerFeatures& f_;
};

ServerFeatures probe_features(Connection& conn) {
  ServerFeatures f;
  Display* d = conn.get();
  int a = 0, b = 0, c = 0, e = 0;
  f.xtest = XTestQueryExtension(d, &a, &b, &c, &e);
  // Asked by name first: the version query complains on standard error when it is missing.
  f.record = XQueryExtension(d, "RECORD", &a, &b, &c) && XRecordQueryVersion(d, &a, &b);
  f.xinput = XQueryExtension(d, "XInputExtension", &a, &b, &c);
  int major = 0, minor = 0;
  f.randr_monitors = XRRQueryExtension(d, &a, &b) && XRRQueryVersion(d, &major, &minor) &&
                     (major > 1 || (major == 1 && minor >= 5));
  f.shm = XShmQueryExtension(d);
  f.ewmh_manager = has_ewmh_manager(conn);
  if (f.ewmh_manager) {
    auto check =
        get_property(d, conn.root(), conn.atom("_NET_SUPPORTING_WM_CHECK"), AnyPropertyType, 1);
    if (check && check->format == 32 && check->count > 0) {
      auto name = get_property(d, static_cast<Window>(check->longs()[0]), conn.atom("_NET_WM_NAME"),
                               AnyPropertyType);
      if (name && name->format == 8) f.manager_name = name->text();
    }
  }
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The platform

struct X11Platform::Facilities {
  explicit Facilities(const std::shared_ptr<Shared>& s)
      : events(make_x11_events(*s)),
        displays(make_x11_displays(*s)),
        windows(make_x11_windows(*s)),
        activation(make_x11_activation(*s)),
        capture(make_x11_capture(*s)),
        taps(make_x11_taps(s)),
        permissions(s->features),
        hotkeys(s->conns.display_name()) {}
  std::unique_ptr<EventPoster> events;
  std::unique_ptr<Displays> displays;
  std::unique_ptr<WindowList> windows;
  std::unique_ptr<Activation> activation;
  std::unique_ptr<ScreenCapture> capture;
  std::unique_ptr<EventTaps> taps;
  X11Permissions permissions;
  SteadyClock clock;
  DesktopSystemTools tools;
  X11GlobalHotkeys hotkeys;
};

namespace {

// A write to a server that has gone away must come back as a failure on that connection,
// not end the process with SIGPIPE. A handler the program installed itself is kept.
void ignore_broken_pipes() {
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    (void)std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

std::expected<std::unique_ptr<X11Platform>, std::string> X11Platform::create(
    const std::string& display_name) {
  ignore_broken_pipes();
  auto conn = Connection::open(display_name);
  if (!conn) return std::unexpected(conn.error().message);
  ServerFeatures features = probe_features(*conn);
  if (!features.xtest) return std::unexpected(std::string("the X server has no XTEST extension"));
  std::string name = display_name.empty() ? std::string(DisplayString(conn->get())) : display_name;
  auto shared = std::make_shared<Shared>(std::move(name), std::move(features));
  // The connection that asked stays this thread's: a short-lived program (pavro-tool) then
  // sets up one connection, not two.
  shared->conns.adopt(std::move(*conn));
  return std::unique_ptr<X11Platform>(new X11Platform(std::move(shared)));
}

X11Platform::X11Platform(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), facilities_(std::make_unique<Facilities>(shared_)) {}

X11Platform::~X11Platform() = default;

EventPoster& X11Platform::events() { return *facilities_->events; }
Displays& X11Platform::displays() { return *facilities_->displays; }
WindowList& X11Platform::windows() { return *facilities_->windows; }
Activation& X11Platform::activation() { return *facilities_->activation; }
ScreenCapture& X11Platform::capture() { return *facilities_->capture; }
EventTaps& X11Platform::taps() { return *facilities_->taps; }
Permissions& X11Platform::permissions() { return facilities_->permissions; }
Clock& X11Platform::clock() { return facilities_->clock; }
SystemTools& X11Platform::tools() { return facilities_->tools; }
GlobalHotkeys& X11Platform::hotkeys() { return facilities_->hotkeys; }

const std::string& X11Platform::display_name() const { return shared_->conns.display_name(); }
const ServerFeatures& X11Platform::features() const { return shared_->features; }
XResult<ThreadContext*> X11Platform::thread_context() { return shared_->conns.get(); }

void X11Platform::prepare_thread() {
  if (shared_->conns.get()) shared_->origin();
}
std::pair<int, int> X11Platform::origin() { return shared_->origin(); }

XResult<std::unique_ptr<HotkeyGrabber>> X11Platform::hotkey_grabber(
    HotkeyGrabber::Handler handler) {
  return HotkeyGrabber::start(shared_->conns.display_name(), std::move(handler));
}

CapabilityReport X11Platform::capabilities() {
  const ServerFeatures& f = shared_->features;
  CapabilityReport r;
  r.backend = "x11";
  auto add = [&](Facility fac, bool ok, std::string detail) {
    r.items.push_back({fac, ok, std::move(detail)});
  };
  const bool connected = shared_->conns.get().has_value();
  const std::string wm =
      f.ewmh_manager
          ? "window manager " + (f.manager_name.empty() ? std::string("(unnamed)") : f.manager_name)
          : "no EWMH window manager";
  add(Facility::post_events, connected && f.xtest,
      f.xtest ? "XTEST" : "the server has no XTEST extension");
  add(Facility::pointer, connected, "XQueryPointer");
  add(Facility::displays, connected,
      f.randr_monitors ? "RandR monitors" : "RandR 1.5 missing: the whole screen is one display");
  add(Facility::window_list, connected,
      f.ewmh_manager ? "EWMH client list of the " + wm : wm + ": top-level windows");
  add(Facility::activation, connected,
      f.ewmh_manager ? "_NET_ACTIVE_WINDOW through the " + wm : wm + ": raise and focus directly");
  add(Facility::capture, connected, f.shm ? "MIT-SHM" : "XGetImage (no MIT-SHM)");
  add(Facility::listen_taps, connected && f.record,
      f.record ? "RECORD" : "the server has no RECORD extension");
  add(Facility::active_taps, connected && f.record,
      f.record ? "RECORD with synchronous button grabs" : "the server has no RECORD extension");
  add(Facility::permissions, true, "granted as the server's extensions allow");
  add(Facility::clock, true, "CLOCK_MONOTONIC");
  const bool opener = !DesktopSystemTools::find_program("xdg-open").empty();
  add(Facility::system_tools, opener, opener ? "xdg-open" : "xdg-open not found");
  return r;
}

}  // namespace platform::x11

namespace platform {

std::expected<std::unique_ptr<Platform>, std::string> make_x11_platform(
    const std::string& display_name) {
  auto p = x11::X11Platform::create(display_name);
  if (!p) return std::unexpected(p.error());
  return std::unique_ptr<Platform>(std::move(*p));
}

}  // namespace platform
