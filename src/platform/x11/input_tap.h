// Global input observation and button swallowing.
//
// Every device event (keys, buttons, motion) of the whole server is observed through the
// RECORD extension, on connections of the tap's own, with root positions and the modifier
// state. RECORD cannot stop an event; for that, chosen pointer buttons are grabbed on the
// root window in synchronous mode: each press of such a button freezes the pointer until
// the callback has decided, and is then either replayed to the application under the
// pointer or swallowed (its release goes with it).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/connection.h"

namespace platform::x11 {

struct RawEvent {
  int type = 0;         // KeyPress, KeyRelease, ButtonPress, ButtonRelease or MotionNotify
  unsigned detail = 0;  // keycode or button number; 0 for motion
  int root_x = 0, root_y = 0;
  unsigned state = 0;    // modifiers and buttons held before the event
  Time time = 0;         // server time
  bool grabbed = false;  // a press of a grabbed button: the callback's answer decides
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

class InputTap {
 public:
  // Answers true to swallow a grabbed press; ignored for every other event.
  using Callback = std::function<bool(const RawEvent&)>;
  // Told once when the tap stops working (the server went away, a grab was lost).
  using LostCallback = std::function<void()>;

  struct Options {
    std::string display_name;
    std::vector<unsigned> grab_buttons;  // buttons whose presses may be swallowed
  };

  // Checks that RECORD exists, prepares the recording context, and checks that the button
  // grabs are free (another client holding one is a failure). Nothing is observed yet.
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

 private:
  InputTap(Connection control, Connection data, Connection grab, Options options, Callback cb,
           LostCallback lost);
  static void record_thunk(XPointer closure, XRecordInterceptData* data);
  void on_record(XRecordInterceptData* data);
  bool is_grabbed_button(unsigned b) const;
  XResult<void> set_grabs(bool on);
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
  bool grabs_active_ = false;
  bool ended_ = false;  // the recording context delivered its end
  bool lost_reported_ = false;
  unsigned consumed_buttons_ = 0;  // bit per button whose press was swallowed
};

}  // namespace platform::x11
