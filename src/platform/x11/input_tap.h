// Global input observation and button swallowing.
//
// Every device event (keys, buttons, motion) of the whole server is observed through the
// RECORD extension, on connections of the tap's own, with root positions and the modifier
// state. RECORD cannot stop an event; for that, chosen pointer buttons are grabbed on the
// root window in synchronous mode: each press of such a button freezes the pointer until
// the callback has decided, and is then either replayed to the application under the
// pointer or swallowed (its release goes with it). A grabbed button can be grabbed by no
// other client, so the grabs can be changed while the tap runs: only what is needed is held.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/keymap.h"

namespace platform::x11 {

struct RawEvent {
  // KeyPress, KeyRelease, ButtonPress, ButtonRelease or MotionNotify; or MappingNotify for a
  // client's change of keys' symbols (`detail` the first key, `per_code` symbols per key).
  int type = 0;
  unsigned detail = 0;  // keycode or button number; 0 for motion
  int root_x = 0, root_y = 0;
  unsigned state = 0;    // modifiers and buttons held before the event
  Time time = 0;         // server time
  bool grabbed = false;  // a press of a grabbed button: the callback's answer decides
  int per_code = 0;
  std::vector<unsigned long> keysyms{};
};

// Shared with whoever stops the tap; outlives it.
class TapStopSignal {
 public:
  TapStopSignal();
  ~TapStopSignal();
  TapStopSignal(const TapStopSignal&) = delete;
  TapStopSignal& operator=(const TapStopSignal&) = delete;
  void stop();
  bool stopped() const { return stopped_.load(); }
  int fd() const { return fd_; }

 private:
  std::atomic<bool> stopped_{false};
  int fd_ = -1;
};

// A press that may be swallowed: the button grabbed with exactly these modifiers (event
// flags: control, alternate, shift, command; in every lock-key variant), or with any.
struct ButtonGrab {
  unsigned button = 0;  // X button number
  std::uint64_t flags = 0;
  bool any_modifier = false;
  friend bool operator==(const ButtonGrab&, const ButtonGrab&) = default;
};

class InputTap {
 public:
  // Answers true to swallow a grabbed press; ignored for every other event.
  using Callback = std::function<bool(const RawEvent&)>;
  // Told once when the tap stops working (the server went away, a grab was lost).
  using LostCallback = std::function<void()>;

  struct Options {
    std::string display_name;
    std::vector<ButtonGrab> grabs;  // presses that may be swallowed, grabbed while running
    bool probe_grabs = true;        // create() fails when another client holds one of them
  };

  // Checks that RECORD exists, prepares the recording context, and (with probe_grabs) checks
  // that the button grabs are free. Nothing is observed or grabbed yet.
  static XResult<std::unique_ptr<InputTap>> create(const Options& options, Callback callback,
                                                   LostCallback lost = {});
  ~InputTap();
  InputTap(const InputTap&) = delete;
  InputTap& operator=(const InputTap&) = delete;

  // Observes and calls the callback on the calling thread until stopped.
  void run();
  // Delivery on or off; while off, grabbed presses pass through untouched.
  void set_enabled(bool on) { enabled_.store(on); }
  bool enabled() const { return enabled_.load(); }

  std::shared_ptr<TapStopSignal> stop_signal() const { return stop_; }

  // Replaces the grabs; safe from any thread. While the tap runs the server's grabs change at
  // once (those no longer wanted are released); before, the new ones are only checked and
  // taken when run() starts. Answers the grabs another client holds, which are not taken.
  std::vector<ButtonGrab> set_grabs(std::vector<ButtonGrab> grabs);

 private:
  InputTap(Connection control, Connection data, Connection grab, Options options, Callback cb,
           LostCallback lost);
  // One grab as the server knows it: the button with X modifiers, or AnyModifier.
  struct HeldGrab {
    ButtonGrab wanted;
    unsigned modifiers = 0;
  };
  static void record_thunk(XPointer closure, XRecordInterceptData* data);
  void on_record(XRecordInterceptData* data);
  // Whether a press with this X state comes through one of the grabs held.
  bool grabbed_press(unsigned button, unsigned state);
  // The following run with grab_mu_ held.
  std::optional<XErrorInfo> grab_one(const HeldGrab& g);
  void ungrab_one(const HeldGrab& g);
  HeldGrab held_form(const ButtonGrab& g) const;
  std::vector<ButtonGrab> take_wanted_grabs();
  std::vector<ButtonGrab> probe_grabs(const std::vector<ButtonGrab>& grabs);
  void release_grabs();
  void wake();
  void handle_grab_events();
  void report_lost();
  // Blocks until the stop is signalled.
  void wait_for_stop();

  Connection control_;
  Connection data_;
  Connection grab_;
  Options options_;
  Callback callback_;
  LostCallback lost_;
  XRecordContext context_ = 0;
  std::atomic<bool> enabled_{false};
  std::shared_ptr<TapStopSignal> stop_ = std::make_shared<TapStopSignal>();
  // Guards every use of grab_ and the grab lists: other threads change the grabs too.
  std::mutex grab_mu_;
  ModifierBits mods_;
  std::vector<ButtonGrab> wanted_;
  std::vector<HeldGrab> held_;
  bool running_ = false;  // run() has taken the grabs and not given them back yet
  int wake_fd_ = -1;      // wakes run() after another thread used grab_
  bool ended_ = false;    // the recording context delivered its end
  bool lost_reported_ = false;
  unsigned consumed_buttons_ = 0;  // bit per button whose press was swallowed
};

}  // namespace platform::x11
