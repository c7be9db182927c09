// A window that timestamps the button presses it receives, for the clicking benchmark: one
// line per press, "<wall-clock microseconds> <X server milliseconds> <root x> <root y>",
// written and flushed to the given file as the press arrives.
//
//   bench_shell_receiver --geometry WxH+X+Y --out FILE [--title TEXT]
//
// It ends on SIGTERM or SIGINT.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

long long now_us() {  // wall-clock microseconds, to compare with the driver's clock
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  std::string geometry = "400x300+200+520", out, title = "Bench Receiver";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    if (key == "--geometry") geometry = argv[i + 1];
    if (key == "--out") out = argv[i + 1];
    if (key == "--title") title = argv[i + 1];
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: bench_shell_receiver --geometry WxH+X+Y --out FILE\n");
    return 2;
  }
  FILE* file = std::fopen(out.c_str(), "w");
  if (file == nullptr) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  int x = 0, y = 0;
  unsigned w = 400, h = 300;
  XParseGeometry(geometry.c_str(), &x, &y, &w, &h);
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, w, h, 0, 0, 0x336699);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = static_cast<int>(w);
  hints.height = static_cast<int>(h);
  XSetWMNormalHints(d, win, &hints);
  XStoreName(d, win, title.c_str());
  XSelectInput(d, win, ButtonPressMask | ExposureMask | StructureNotifyMask);
  XMapWindow(d, win);
  XFlush(d);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::fprintf(file, "ready\n");
  std::fflush(file);
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  while (g_stop == 0) {
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ButtonPress) {
        std::fprintf(file, "%lld %lu %d %d\n", now_us(), ev.xbutton.time, ev.xbutton.x_root,
                     ev.xbutton.y_root);
        std::fflush(file);
      }
    }
    (void)poll(&p, 1, 200);
  }
  std::fclose(file);
  XCloseDisplay(d);
  return 0;
}
