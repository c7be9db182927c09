#include "platform/x11/hotkeys.h"

#include <X11/XKBlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <future>

#include "platform/events.h"

namespace platform::x11 {

XResult<std::unique_ptr<HotkeyGrabber>> HotkeyGrabber::start(const std::string& display_name,
                                                             Handler handler) {
  auto conn = Connection::open(display_name);
  if (!conn) return std::unexpected(conn.error());
  std::unique_ptr<HotkeyGrabber> g(new HotkeyGrabber(std::move(*conn), std::move(handler)));
  if (g->wake_fd_ < 0) return std::unexpected(XFailure{"cannot create an event descriptor"});
  g->thread_ = std::thread([raw = g.get()] { raw->loop(); });
  return g;
}

HotkeyGrabber::HotkeyGrabber(Connection conn, Handler handler)
    : conn_(std::move(conn)),
      handler_(std::move(handler)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  mods_ = read_modifier_bits(conn_.get());
  // Held keys repeat as presses without releases in between, so a repeat is recognisable.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(conn_.get(), True, &supported);
}

HotkeyGrabber::~HotkeyGrabber() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void HotkeyGrabber::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // The thread is gone: the connection is ours again. Give every grab back.
  for (auto& [id, g] : grabs_) {
    for (unsigned lock :
         {0u, static_cast<unsigned>(LockMask), mods_.num_lock, LockMask | mods_.num_lock})
      XUngrabKey(conn_.get(), g.keycode, g.modifiers | lock, conn_.root());
  }
  grabs_.clear();
  if (conn_.alive()) XSync(conn_.get(), False);
}

void HotkeyGrabber::call(const std::function<void()>& task) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    task();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      // No thread to run it; the caller may use the connection itself only once it is gone.
      if (thread_.joinable()) return;
      task();
      return;
    }
    tasks_.push_back([&] {
      task();
      done.set_value();
    });
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  fut.wait();
}

XResult<int> HotkeyGrabber::grab(KeySym sym, std::uint64_t flags) {
  XResult<int> result = std::unexpected(XFailure{"the hotkey listener has stopped"});
  call([&] { result = grab_here(sym, flags); });
  return result;
}

void HotkeyGrabber::ungrab(int id) {
  call([&] { ungrab_here(id); });
}

void HotkeyGrabber::ungrab_all() {
  call([&] {
    while (!grabs_.empty()) ungrab_here(grabs_.begin()->first);
  });
}

XResult<int> HotkeyGrabber::grab_here(KeySym sym, std::uint64_t flags) {
  Display* d = conn_.get();
  if (!conn_.alive()) return std::unexpected(XFailure{"X connection lost"});
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) return std::unexpected(XFailure{"the keyboard has no such key"});
  const unsigned mods = mods_.from_mac_flags(flags);
  const unsigned locks[] = {0u, static_cast<unsigned>(LockMask), mods_.num_lock,
                            LockMask | mods_.num_lock};
  ErrorTrap trap(d);
  for (unsigned lock : locks)
    XGrabKey(d, code, mods | lock, conn_.root(), False, GrabModeAsync, GrabModeAsync);
  if (auto e = trap.sync()) {
    // Part of the variants may have been granted: give them back.
    for (unsigned lock : locks) XUngrabKey(d, code, mods | lock, conn_.root());
    XSync(d, False);
    if (e->error_code == BadAccess)
      return std::unexpected(XFailure{"the shortcut is already taken by another program",
                                      e->error_code, e->request_code});
    return std::unexpected(ErrorTrap::failure("key grab", *e));
  }
  const int id = next_id_++;
  grabs_[id] = Grab{code, mods};
  return id;
}

void HotkeyGrabber::ungrab_here(int id) {
  auto it = grabs_.find(id);
  if (it == grabs_.end()) return;
  Display* d = conn_.get();
  const Grab g = it->second;
  grabs_.erase(it);
  // Another registration of the same key and modifiers keeps the server grab.
  for (const auto& [other, og] : grabs_)
    if (og.keycode == g.keycode && og.modifiers == g.modifiers) return;
  ErrorTrap trap(d);
  for (unsigned lock :
       {0u, static_cast<unsigned>(LockMask), mods_.num_lock, LockMask | mods_.num_lock})
    XUngrabKey(d, g.keycode, g.modifiers | lock, conn_.root());
  trap.sync();
}

void HotkeyGrabber::loop() {
  Display* d = conn_.get();
  const unsigned relevant = ShiftMask | ControlMask | mods_.alt | mods_.super;
  for (;;) {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();

    while (conn_.alive() && XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      const KeyCode code = static_cast<KeyCode>(ev.xkey.keycode);
      const bool press = ev.type == KeyPress;
      const bool was_down = down_[code / 8] & (1u << (code % 8));
      if (press)
        down_[code / 8] |= static_cast<unsigned char>(1u << (code % 8));
      else
        down_[code / 8] &= static_cast<unsigned char>(~(1u << (code % 8)));
      const unsigned state = ev.xkey.state & relevant;
      int fired = 0;
      if (press) {
        for (const auto& [id, g] : grabs_)
          if (g.keycode == code && g.modifiers == state) fired = id;
        if (fired) pressed_[code] = fired;
      } else if (auto it = pressed_.find(code); it != pressed_.end()) {
        // The release belongs to the shortcut that was pressed, even when a modifier
        // went up first.
        fired = it->second;
        pressed_.erase(it);
      }
      if (fired && handler_ && grabs_.contains(fired))
        handler_(HotkeyEvent{fired, press, press && was_down, mods_.to_mac_flags(ev.xkey.state)});
    }
    // Sleeps until the server sends something or a task or the stop writes the wake
    // descriptor; events Xlib already read were handled above.
    if (!conn_.alive()) {
      pollfd wake{wake_fd_, POLLIN, 0};
      poll(&wake, 1, -1);
    } else {
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      poll(fds, 2, -1);
    }
    std::uint64_t drained = 0;
    [[maybe_unused]] auto n = read(wake_fd_, &drained, sizeof drained);
  }
}

}  // namespace platform::x11
