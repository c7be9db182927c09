// A busy desktop-like picture, and an override-redirect window over the main monitor (1920x1080
// at the origin) showing a BGRA picture, until the object goes away: benchmarks that capture the
// screen use it to put a known, busy picture in front of everything.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace testsupport {

// A desktop-like 1920x1080 BGRA picture: a title bar, filled and outlined boxes, text; the
// same seed draws the same picture.
inline cv::Mat desktop_picture(std::uint64_t seed) {
  cv::Mat img(1080, 1920, CV_8UC4, cv::Scalar(236, 236, 236, 255));
  cv::RNG rng(seed);
  for (int x = 0; x < img.cols; ++x)
    img(cv::Rect(x, 0, 1, 28)).setTo(cv::Scalar(60 + x % 120, 70, 90, 255));
  for (int i = 0; i < 420; ++i) {
    const cv::Rect r(rng.uniform(0, 1920), rng.uniform(28, 1080), rng.uniform(8, 300),
                     rng.uniform(8, 120));
    cv::rectangle(img, r,
                  cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255),
                  rng.uniform(0, 2) == 0 ? cv::FILLED : 1);
  }
  for (int i = 0; i < 300; ++i)
    cv::putText(img, i % 2 ? "Open file" : "Cancel",
                cv::Point(rng.uniform(0, 1900), rng.uniform(30, 1080)), cv::FONT_HERSHEY_SIMPLEX,
                0.5, cv::Scalar(20, 20, 20, 255), 1, cv::LINE_AA);
  return img;
}

struct ScreenCover {
  Display* d = nullptr;
  Window w = 0;
  bool ok = false;

  explicit ScreenCover(const cv::Mat& pic) {
    d = XOpenDisplay(nullptr);
    if (!d) return;
    const int s = DefaultScreen(d);
    if (DefaultDepth(d, s) != 24) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    w = XCreateWindow(d, RootWindow(d, s), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(d, w);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XImage* img = XCreateImage(d, DefaultVisual(d, s), 24, ZPixmap, 0, nullptr, 1920, 1080, 32, 0);
    if (!img) return;
    img->data =
        static_cast<char*>(std::malloc(static_cast<std::size_t>(img->bytes_per_line) * 1080));
    for (int y = 0; y < 1080; ++y)
      std::memcpy(img->data + y * img->bytes_per_line, pic.ptr(y), 1920 * 4);
    XPutImage(d, w, DefaultGC(d, s), img, 0, 0, 0, 0, 1920, 1080);
    XDestroyImage(img);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the compositor show it
    ok = true;
  }
  ScreenCover(const ScreenCover&) = delete;
  ScreenCover& operator=(const ScreenCover&) = delete;
  ~ScreenCover() {
    if (!d) return;
    if (w) XDestroyWindow(d, w);
    XCloseDisplay(d);
  }
};

}  // namespace testsupport
