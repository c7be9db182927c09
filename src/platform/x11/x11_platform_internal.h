// Private to the X11 platform's own files: the state its facilities share and the
// functions that make each facility. X11Platform (x11_platform.cpp) owns the shared state
// and the facilities; posting (x11_events.cpp), the desktop queries and capture
// (x11_desktop.cpp) and the event taps (x11_taps.cpp) each live in a file of their own.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/x11/capture.h"
#include "platform/x11/screens.h"
#include "platform/x11/x11_platform.h"

namespace platform::x11 {

using SteadyTime = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------
// Shared state

struct X11Platform::Shared {
  explicit Shared(std::string display, ServerFeatures f)
      : conns(std::move(display)), features(std::move(f)) {}

  ThreadConnections conns;
  ServerFeatures features;

  // The monitor layout as last read, and the global origin it gives. Both are read again
  // at most twice a second: a click loop asks for the displays before every click, and the
  // layout changes far more rarely than that.
  static constexpr std::chrono::milliseconds kLayoutFresh{500};
  std::mutex origin_mutex;
  SteadyTime::time_point origin_at{};
  bool origin_valid = false;
  std::pair<int, int> origin_value{0, 0};
  std::vector<Monitor> layout;

  std::mutex capture_mutex;
  std::unique_ptr<ScreenCapturer> capturer;

  // Reads the layout again when the cached one is older than kLayoutFresh; false when the
  // server cannot be reached.
  bool refresh_layout() {
    auto ctx = conns.get();
    if (!ctx) return false;
    {
      std::lock_guard lock(origin_mutex);
      if (origin_valid && SteadyTime::now() - origin_at < kLayoutFresh) return true;
    }
    auto list = list_monitors((*ctx)->conn);
    const Monitor main = main_monitor(list);
    std::lock_guard lock(origin_mutex);
    origin_value = {main.x, main.y};
    origin_at = SteadyTime::now();
    origin_valid = true;
    layout = std::move(list);
    return true;
  }

  // The monitors (read again when the cached layout is older than kLayoutFresh).
  std::optional<std::vector<Monitor>> monitors() {
    if (!refresh_layout()) return std::nullopt;
    std::lock_guard lock(origin_mutex);
    return layout;
  }

  // Root position of the global origin (no copy of the layout: asked for every event posted).
  std::pair<int, int> origin() {
    refresh_layout();
    std::lock_guard lock(origin_mutex);
    return origin_value;
  }
};

// The facilities, each made over the shared state.
std::unique_ptr<EventPoster> make_x11_events(X11Platform::Shared& s);
std::unique_ptr<Displays> make_x11_displays(X11Platform::Shared& s);
std::unique_ptr<WindowList> make_x11_windows(X11Platform::Shared& s);
std::unique_ptr<Activation> make_x11_activation(X11Platform::Shared& s);
std::unique_ptr<ScreenCapture> make_x11_capture(X11Platform::Shared& s);
// Taps keep the shared state alive: a tap may outlive the platform call that made it.
std::unique_ptr<EventTaps> make_x11_taps(std::shared_ptr<X11Platform::Shared> s);

}  // namespace platform::x11
