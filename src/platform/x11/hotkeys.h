// Global keyboard shortcuts through passive key grabs on the root window.
//
// Each shortcut is grabbed once per lock-key combination (none, Caps Lock, Num Lock, both),
// so it keeps working whatever lock is on. A grab another client holds already is refused
// by the server with BadAccess, which shows only after a round trip: registration syncs and
// reports it as a failure. The grabber runs a thread with a connection of its own; handlers
// are called on that thread.
#pragma once

#include <X11/Xlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/x11/connection.h"
#include "platform/x11/keymap.h"

namespace platform::x11 {

struct HotkeyEvent {
  int id = 0;               // the registration's id
  bool pressed = false;     // press or release
  bool repeat = false;      // a press while the key is still down (auto-repeat)
  std::uint64_t flags = 0;  // event flags of the modifiers held
};

class HotkeyGrabber {
 public:
  using Handler = std::function<void(const HotkeyEvent&)>;

  static XResult<std::unique_ptr<HotkeyGrabber>> start(const std::string& display_name,
                                                       Handler handler);
  ~HotkeyGrabber();
  HotkeyGrabber(const HotkeyGrabber&) = delete;
  HotkeyGrabber& operator=(const HotkeyGrabber&) = delete;

  // Grabs a key (by keysym) with exactly the modifiers in `flags` (event flags: shift,
  // control, alternate, command). Answers the registration id, or why not.
  XResult<int> grab(KeySym sym, std::uint64_t flags);
  // Releases one registration; unknown ids are ignored.
  void ungrab(int id);
  // Releases every registration.
  void ungrab_all();
  // Stops the thread (also done by the destructor).
  void stop();

 private:
  struct Grab {
    KeyCode keycode;
    unsigned modifiers;
  };
  HotkeyGrabber(Connection conn, Handler handler);
  void loop();
  // Runs `task` on the grabber's thread and waits for it.
  void call(const std::function<void()>& task);
  XResult<int> grab_here(KeySym sym, std::uint64_t flags);
  void ungrab_here(int id);

  Connection conn_;
  Handler handler_;
  ModifierBits mods_;
  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  // Touched on the grabber's thread only.
  std::map<int, Grab> grabs_;
  int next_id_ = 1;
  unsigned char down_[32] = {};     // keys currently down, for auto-repeat detection
  std::map<KeyCode, int> pressed_;  // key -> the registration its press fired
};

}  // namespace platform::x11
