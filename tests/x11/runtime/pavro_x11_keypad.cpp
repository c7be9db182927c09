// A calculator-like keypad for the display tests: 4 x 4 buttons of 64 x 48 pixels, each with
// a digit or sign drawn in seven-segment strokes (no fonts needed), and the button under the
// pointer drawn with a thick dark border, as many toolkits highlight the widget the pointer
// rests on. The hovered "7" then looks less like its own unhovered picture than the "1"
// beside it does.
//
//   pavro_x11_keypad [--title TEXT] [--class NAME] [--geometry WxH+X+Y] [--log FILE]
//
// The options are the test target's (pavro_x11_target), so the display tests' fixture starts
// either; the size of --geometry is ignored. One line per event, flushed at once:
//   ready window=0x1a00002 pid=1234
//   focus_in
//   press key=7 x=40 y=30
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kButtonW = 64, kButtonH = 48, kGap = 8, kPad = 12;
constexpr int kWidth = 2 * kPad + 4 * kButtonW + 3 * kGap;
constexpr int kHeight = 2 * kPad + 4 * kButtonH + 3 * kGap;
constexpr const char* kKeys[16] = {"7", "8", "9", "/", "4", "5", "6", "*",
                                   "1", "2", "3", "-", "0", ".", "=", "+"};

// Segments a (top), b (top right), c (bottom right), d (bottom), e (bottom left), f (top
// left), g (middle) of each digit.
const char* segments(char c) {
  switch (c) {
    case '0':
      return "abcdef";
    case '1':
      return "bc";
    case '2':
      return "abdeg";
    case '3':
      return "abcdg";
    case '4':
      return "bcfg";
    case '5':
      return "acdfg";
    case '6':
      return "acdefg";
    case '7':
      return "abc";
    case '8':
      return "abcdefg";
    case '9':
      return "abcdfg";
    default:
      return "";
  }
}

struct Keypad {
  Display* d = nullptr;
  Window w = None;
  GC gc = nullptr;
  unsigned long face = 0, ink = 0, edge = 0, hover_edge = 0, back = 0;
  int hovered = -1;
  FILE* log = stdout;

  void rect(unsigned long colour, int x, int y, int w_, int h) {
    XSetForeground(d, gc, colour);
    XFillRectangle(d, w, gc, x, y, static_cast<unsigned>(w_), static_cast<unsigned>(h));
  }

  static void origin(int key, int& x, int& y) {
    x = kPad + (key % 4) * (kButtonW + kGap);
    y = kPad + (key / 4) * (kButtonH + kGap);
  }

  void draw_label(const char* label, int x, int y) {
    // A 20 x 32 glyph in the button's middle, strokes 4 pixels wide.
    const int gx = x + (kButtonW - 20) / 2, gy = y + (kButtonH - 32) / 2, t = 4;
    const char c = label[0];
    if (c >= '0' && c <= '9') {
      for (const char* s = segments(c); *s; ++s) {
        switch (*s) {
          case 'a':
            rect(ink, gx, gy, 20, t);
            break;
          case 'b':
            rect(ink, gx + 20 - t, gy, t, 16);
            break;
          case 'c':
            rect(ink, gx + 20 - t, gy + 16, t, 16);
            break;
          case 'd':
            rect(ink, gx, gy + 32 - t, 20, t);
            break;
          case 'e':
            rect(ink, gx, gy + 16, t, 16);
            break;
          case 'f':
            rect(ink, gx, gy, t, 16);
            break;
          case 'g':
            rect(ink, gx, gy + 14, 20, t);
            break;
        }
      }
      return;
    }
    switch (c) {
      case '.':
        rect(ink, gx + 8, gy + 26, 6, 6);
        break;
      case '-':
        rect(ink, gx, gy + 14, 20, t);
        break;
      case '+':
        rect(ink, gx, gy + 14, 20, t);
        rect(ink, gx + 8, gy + 6, t, 20);
        break;
      case '=':
        rect(ink, gx, gy + 9, 20, t);
        rect(ink, gx, gy + 19, 20, t);
        break;
      case '*':
        rect(ink, gx + 4, gy + 10, 12, 12);
        break;
      case '/':
        for (int i = 0; i < 8; ++i) rect(ink, gx + 14 - i * 2, gy + i * 4, t, 4);
        break;
    }
  }

  void draw_key(int key) {
    int x = 0, y = 0;
    origin(key, x, y);
    const bool hover = key == hovered;
    const int border = hover ? 6 : 1;
    rect(hover ? hover_edge : edge, x, y, kButtonW, kButtonH);
    rect(face, x + border, y + border, kButtonW - 2 * border, kButtonH - 2 * border);
    draw_label(kKeys[key], x, y);
  }

  void draw_all() {
    rect(back, 0, 0, kWidth, kHeight);
    for (int k = 0; k < 16; ++k) draw_key(k);
    XFlush(d);
  }

  static int key_at(int px, int py) {
    for (int k = 0; k < 16; ++k) {
      int x = 0, y = 0;
      origin(k, x, y);
      if (px >= x && px < x + kButtonW && py >= y && py < y + kButtonH) return k;
    }
    return -1;
  }

  void hover(int key) {
    if (key == hovered) return;
    const int before = hovered;
    hovered = key;
    if (before >= 0) draw_key(before);
    if (key >= 0) draw_key(key);
    XFlush(d);
  }
};

unsigned long colour(Display* d, int r, int g, int b) {
  XColor c{};
  c.red = static_cast<unsigned short>(r * 257);
  c.green = static_cast<unsigned short>(g * 257);
  c.blue = static_cast<unsigned short>(b * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
  return c.pixel;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Pavro Keypad", wm_class = "PavroKeypad", log_path;
  int x = 200, y = 150;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--title")
      title = argv[i + 1];
    else if (opt == "--class")
      wm_class = argv[i + 1];
    else if (opt == "--log")
      log_path = argv[i + 1];
    else if (opt == "--geometry") {
      unsigned w = 0, h = 0;
      XParseGeometry(argv[i + 1], &x, &y, &w, &h);
    }
  }
  Keypad k;
  if (!log_path.empty()) k.log = std::fopen(log_path.c_str(), "a");
  if (k.log == nullptr) return 1;
  k.d = XOpenDisplay(nullptr);
  if (k.d == nullptr) return 1;
  const int screen = DefaultScreen(k.d);
  k.back = colour(k.d, 200, 200, 200);
  k.face = colour(k.d, 232, 232, 232);
  k.ink = colour(k.d, 30, 30, 30);
  k.edge = colour(k.d, 150, 150, 150);
  k.hover_edge = colour(k.d, 20, 20, 20);
  k.w = XCreateSimpleWindow(k.d, RootWindow(k.d, screen), x, y, kWidth, kHeight, 0, 0, k.back);
  XStoreName(k.d, k.w, title.c_str());
  XClassHint hint{const_cast<char*>("pavro_x11_keypad"), const_cast<char*>(wm_class.c_str())};
  XSetClassHint(k.d, k.w, &hint);
  XSizeHints size{};
  size.flags = PPosition | USPosition | PMinSize | PMaxSize;
  size.x = x;
  size.y = y;
  size.min_width = size.max_width = kWidth;
  size.min_height = size.max_height = kHeight;
  XSetWMNormalHints(k.d, k.w, &size);
  const long pid = getpid();
  XChangeProperty(k.d, k.w, XInternAtom(k.d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(k.d, k.w,
               ExposureMask | ButtonPressMask | PointerMotionMask | EnterWindowMask |
                   LeaveWindowMask | StructureNotifyMask | FocusChangeMask);
  k.gc = XCreateGC(k.d, k.w, 0, nullptr);
  XMapWindow(k.d, k.w);
  bool ready = false;
  for (;;) {
    XEvent ev;
    XNextEvent(k.d, &ev);
    switch (ev.type) {
      case Expose:
        if (ev.xexpose.count == 0) k.draw_all();
        if (!ready) {
          ready = true;
          std::fprintf(k.log, "ready window=0x%lx pid=%ld\n", k.w, pid);
          std::fflush(k.log);
        }
        break;
      case MotionNotify:
        k.hover(Keypad::key_at(ev.xmotion.x, ev.xmotion.y));
        break;
      case EnterNotify:
        k.hover(Keypad::key_at(ev.xcrossing.x, ev.xcrossing.y));
        break;
      case LeaveNotify:
        k.hover(-1);
        break;
      case FocusIn:
        std::fprintf(k.log, "focus_in\n");
        std::fflush(k.log);
        break;
      case ButtonPress: {
        const int key = Keypad::key_at(ev.xbutton.x, ev.xbutton.y);
        // The click moved the pointer here: the button under it is hovered from now on.
        k.hover(key);
        std::fprintf(k.log, "press key=%s x=%d y=%d\n", key >= 0 ? kKeys[key] : "none",
                     ev.xbutton.x, ev.xbutton.y);
        std::fflush(k.log);
        break;
      }
      default:
        break;
    }
  }
}
