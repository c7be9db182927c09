// Click ripples drawn by the application itself: a few small click-through windows above
// everything, each showing one ripple at a click point for a fifth of a second.
//
// A web page drawing ripples over the whole screen has to repaint the screen-sized page for
// every frame (with a software renderer, over a second of CPU per second of clicking); here
// the ripple's few frames are drawn once, into pixmaps the X server keeps, and a frame is
// shown by making one of them the window's background. Clicks asked for faster than the eye
// can follow are folded: at most one ripple starts per period, at the newest click point, and
// the click that asks never waits for anything but a short lock.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/window.h"

namespace framework::gtk {

class RippleLayer {
 public:
  // The shortest time between two ripples (15 a second) and how long one lasts.
  static constexpr int kPeriodMs = 66;
  static constexpr int kLifeMs = 200;

  // Made on the main thread, after GTK is initialised; draws on the default display.
  RippleLayer();
  ~RippleLayer();
  RippleLayer(const RippleLayer&) = delete;
  RippleLayer& operator=(const RippleLayer&) = delete;

  // Any thread: a ripple at `at` (physical pixels of the screen), now or at the start of
  // the next period.
  void request(PhysicalPosition at);

  // Ripples asked for and ripples started since the layer was made; any thread.
  struct Stats {
    std::uint64_t requested = 0, shown = 0;
  };
  Stats stats() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace framework::gtk
