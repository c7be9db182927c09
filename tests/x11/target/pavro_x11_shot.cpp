// A picture of the screen as the X server shows it, for the end-to-end tests of the
// application as users start it: what a user sees, whoever drew it (the application's web
// views, its own small windows, a compositing manager or none).
//
//   pavro_x11_shot FILE [WxH+X+Y]
//
// Reads the root window (the whole screen, or the given rectangle of it, clipped to the screen)
// with XGetImage and writes it to FILE as an RGB PNG file. Exits 0 when written, 1 when the
// display cannot be read or the file not written, 2 on a usage error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "perception/png_image.h"

namespace {

// The position of a mask's lowest bit and its width, to take one channel out of a pixel.
struct Channel {
  int shift = 0;
  unsigned long max = 0;
};

Channel channel_of(unsigned long mask) {
  Channel c;
  if (mask == 0) return c;
  while ((mask & 1UL) == 0) {
    mask >>= 1;
    ++c.shift;
  }
  c.max = mask;
  return c;
}

std::uint8_t sample(unsigned long pixel, const Channel& c) {
  if (c.max == 0) return 0;
  return static_cast<std::uint8_t>(((pixel >> c.shift) & c.max) * 255UL / c.max);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: pavro_x11_shot FILE [WxH+X+Y]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "pavro_x11_shot: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const int screen_w = DisplayWidth(d, screen), screen_h = DisplayHeight(d, screen);
  int x = 0, y = 0;
  unsigned w = static_cast<unsigned>(screen_w), h = static_cast<unsigned>(screen_h);
  if (argc == 3) {
    const int mask = XParseGeometry(argv[2], &x, &y, &w, &h);
    if (!(mask & WidthValue) || !(mask & HeightValue)) {
      std::fprintf(stderr, "pavro_x11_shot: bad geometry \"%s\"\n", argv[2]);
      return 2;
    }
  }
  const int left = std::clamp(x, 0, screen_w), top = std::clamp(y, 0, screen_h);
  const int right = std::clamp(x + static_cast<int>(w), 0, screen_w);
  const int bottom = std::clamp(y + static_cast<int>(h), 0, screen_h);
  if (right <= left || bottom <= top) {
    std::fprintf(stderr, "pavro_x11_shot: the rectangle lies off the screen\n");
    return 2;
  }
  const int width = right - left, height = bottom - top;
  XImage* image = XGetImage(d, RootWindow(d, screen), left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "pavro_x11_shot: XGetImage failed\n");
    return 1;
  }
  const Channel red = channel_of(image->red_mask), green = channel_of(image->green_mask),
                blue = channel_of(image->blue_mask);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      std::uint8_t* out = &pixels[(static_cast<std::size_t>(row) * width + col) * 3];
      out[0] = sample(p, blue);  // the encoder takes B, G, R
      out[1] = sample(p, green);
      out[2] = sample(p, red);
    }
  }
  XDestroyImage(image);
  XCloseDisplay(d);
  perception::png::PixelsView view{
      pixels.data(), width, height, 3, 8, static_cast<std::size_t>(width) * 3};
  auto bytes = perception::png::encode(view);
  if (!bytes) {
    std::fprintf(stderr, "pavro_x11_shot: PNG encoding failed\n");
    return 1;
  }
  const std::string path = argv[1];
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));
  if (!file.flush()) {
    std::fprintf(stderr, "pavro_x11_shot: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
