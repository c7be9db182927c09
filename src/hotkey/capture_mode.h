// Capture mode, used by the hotkey editor: while it is on, every hotkey that fires and every
// mouse button press is reported as a hotkey text in "hotkey-capture-input", and no hotkey
// action runs (except that panic still stops a click run that is going).
//
// Because capture mode swallows every mouse button on the desktop, it never outlives its
// use: it ends by itself after a time limit (30 s from the last switch-on) and as soon as
// the main window, whose page asked for it, no longer exists.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "hotkey/types.h"

namespace hotkey {

class HotkeyService;

inline constexpr std::chrono::milliseconds kCaptureModeLimit{30'000};

class CaptureMode {
 public:
  // `limit`: how long the mode lasts; `poll`: how often the main window is looked for.
  CaptureMode(HotkeyService& service, std::chrono::milliseconds limit,
              std::chrono::milliseconds poll);
  ~CaptureMode();
  CaptureMode(const CaptureMode&) = delete;
  CaptureMode& operator=(const CaptureMode&) = delete;

  bool enabled() const;

  // The command set_hotkey_capture_mode: switches the mode; switching on starts the mouse
  // listener and reports its failure as "hotkey-register-failed" with the hotkey
  // "MOUSE_HOTKEY_CAPTURE" (the mode stays on for keyboard hotkeys). Never fails. Does nothing
  // once stopped.
  void set(const HotkeyContext& ctx, bool enabled);

  // Changes the time limit and the window poll; a running watch follows at once.
  void set_timing(std::chrono::milliseconds limit, std::chrono::milliseconds poll);

  // Switches the mode off without a word and ends its watch, waiting for it.
  void stop();

  struct State;  // the .cpp's

 private:
  std::unique_ptr<State> state_;
};

}  // namespace hotkey
