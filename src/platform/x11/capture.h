// Capture of root-window rectangles into BGRA pixels: through a reused MIT-SHM segment when
// the server offers one, else with XGetImage.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/x11/connection.h"

namespace platform::x11 {

struct RootRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// `r` clipped to `bounds`; empty when they do not meet.
RootRect intersect(const RootRect& r, const RootRect& bounds);

// Captured BGRA pixels: rows of `stride` bytes from the top, alpha 255.
struct Pixels {
  int width = 0, height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> data;
};

// Owns its own connection: captures from any thread are serialised by the caller.
class ScreenCapturer {
 public:
  enum class Method { shm, get_image };

  static XResult<std::unique_ptr<ScreenCapturer>> create(const std::string& display_name);
  ~ScreenCapturer();
  ScreenCapturer(const ScreenCapturer&) = delete;
  ScreenCapturer& operator=(const ScreenCapturer&) = delete;

  // Captures `rect` of the root window, clipped to the screen; fails when nothing is left
  // after clipping. `out` keeps its buffer when it is large enough. Answers the rectangle
  // actually captured.
  XResult<RootRect> capture(const RootRect& rect, Pixels& out);

  Method method() const { return shm_ok_ ? Method::shm : Method::get_image; }
  // Forces XGetImage (for comparisons); shm stays off once turned off.
  void disable_shm();
  RootRect screen() const;
  // False once the server connection broke: make a new capturer then.
  bool alive() const { return conn_.alive(); }

 private:
  explicit ScreenCapturer(Connection conn);
  bool init_shm();
  void release_shm();
  XResult<void> grab_shm(const RootRect& r, Pixels& out);
  XResult<void> grab_get_image(const RootRect& r, Pixels& out);

  Connection conn_;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool shm_ok_ = false;
  XShmSegmentInfo shm_{};
  bool shm_attached_ = false;
  std::size_t shm_size_ = 0;
};

// Converts one XImage (any 24/32-bit TrueColor layout, or through XGetPixel) into BGRA.
void convert_to_bgra(XImage* img, Pixels& out);

}  // namespace platform::x11
