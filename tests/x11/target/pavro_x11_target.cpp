// A small X11 program for the display tests: one window with a known title, class and
// process id, drawn with a fixed pattern, that logs every pointer and key event it receives.
//
//   pavro_x11_target [--title TEXT] [--class NAME] [--geometry WxH+X+Y] [--log FILE]
//                    [--click-through] [--resizable] [--no-pid] [--sibling] [--times]
//
// With --click-through the window is an overlay: not managed by the window manager (a
// manager's frame would take the clicks) and without pointer input (an empty input shape), so
// clicks reach the window below it. It is never focused and not in the client list.
// With --no-pid the window has no _NET_WM_PID, as many older X programs have none. With
// --sibling the program shows a second, plain window (title "<title> sibling") in front of
// the first one, 30 pixels down and right, and logs "sibling window=0x..." once it is shown.
// The window is split into four quadrants (top-left red, top-right green, bottom-left blue,
// bottom-right yellow) with a 40 x 40 magenta block in the middle. One line per event, flushed
// at once, to the log file or standard output:
//   ready window=0x1a00002 pid=1234
//   button_press button=1 x=10 y=20 root_x=110 root_y=220 state=0x0
//   button_release button=1 x=10 y=20 root_x=110 root_y=220 state=0x100
//   motion x=10 y=20
//   key_press keycode=38 keysym=0x61 name=a state=0x0 text=a
//   key_release keycode=38 keysym=0x61 name=a state=0x0 text=a
//   focus_in / focus_out
// `text` is the UTF-8 text of the key, with \\, \n, \r and \t escaped; it is last on the line.
// With --times, button lines end in " time=MS" (the X server's time of the event), and every
// key pressed anywhere on the display is logged as "raw_key_press keycode=74 time=MS", also
// keys another program has grabbed (a global hotkey), so tests can measure from a key to the
// presses that follow it on one clock.
// The window answers _NET_WM_PING as toolkit windows do.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/utf8.h"

namespace {

struct Options {
  std::string title = "Pavro Target";
  std::string wm_class = "PavroTarget";
  int x = 100, y = 100;
  unsigned width = 400, height = 300;
  std::string log_path;
  bool click_through = false;
  bool resizable = false;  // no fixed size hints: the window manager may resize it
  bool no_pid = false;
  bool sibling = false;
  bool times = false;
};

bool parse_geometry(const char* text, Options& o) {
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  const int mask = XParseGeometry(text, &x, &y, &w, &h);
  if (!(mask & WidthValue) || !(mask & HeightValue) || w == 0 || h == 0) return false;
  o.width = w;
  o.height = h;
  if (mask & XValue) o.x = x;
  if (mask & YValue) o.y = y;
  return true;
}

std::string utf8(unsigned long cp) {
  std::string s;
  base::append_utf8(s, static_cast<char32_t>(cp));
  return s;
}

// The text a keysym types: Latin-1 and Unicode keysyms, plus a few control keys.
std::string keysym_text(KeySym sym, const char* lookup, int lookup_len) {
  if ((sym & 0xFF000000UL) == 0x01000000UL) return utf8(sym & 0x00FFFFFFUL);
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return utf8(sym);
  switch (sym) {
    case XK_Return:
    case XK_KP_Enter:
      return "\r";
    case XK_Tab:
      return "\t";
    case XK_BackSpace:
      return "\b";
    case XK_Escape:
      return "\x1b";
    default:
      break;
  }
  // Control combinations and the like: what XLookupString produced.
  return std::string(lookup, static_cast<std::size_t>(lookup_len > 0 ? lookup_len : 0));
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

unsigned long alloc_color(Display* d, int screen, unsigned short r, unsigned short g,
                          unsigned short b) {
  XColor c{};
  c.red = static_cast<unsigned short>(r * 257);
  c.green = static_cast<unsigned short>(g * 257);
  c.blue = static_cast<unsigned short>(b * 257);
  c.flags = DoRed | DoGreen | DoBlue;
  if (!XAllocColor(d, DefaultColormap(d, screen), &c)) return BlackPixel(d, screen);
  return c.pixel;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--title" && value) {
      o.title = value;
      ++i;
    } else if (arg == "--class" && value) {
      o.wm_class = value;
      ++i;
    } else if (arg == "--geometry" && value) {
      if (!parse_geometry(value, o)) {
        std::fprintf(stderr, "pavro_x11_target: bad geometry \"%s\"\n", value);
        return 2;
      }
      ++i;
    } else if (arg == "--click-through") {
      o.click_through = true;
    } else if (arg == "--resizable") {
      o.resizable = true;
    } else if (arg == "--no-pid") {
      o.no_pid = true;
    } else if (arg == "--sibling") {
      o.sibling = true;
    } else if (arg == "--times") {
      o.times = true;
    } else if (arg == "--log" && value) {
      o.log_path = value;
      ++i;
    } else {
      std::fprintf(stderr,
                   "usage: pavro_x11_target [--title T] [--class C] [--geometry WxH+X+Y] [--log "
                   "FILE] [--click-through] [--resizable] [--no-pid] [--sibling] [--times]\n");
      return 2;
    }
  }

  FILE* log = stdout;
  if (!o.log_path.empty()) {
    log = std::fopen(o.log_path.c_str(), "a");
    if (!log) {
      std::perror("pavro_x11_target: log file");
      return 1;
    }
  }
  auto line = [&](const std::string& text) {
    std::fputs(text.c_str(), log);
    std::fputc('\n', log);
    std::fflush(log);
  };

  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "pavro_x11_target: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = BlackPixel(d, screen);
  attrs.override_redirect = o.click_through ? True : False;
  attrs.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;
  Window w = XCreateWindow(d, RootWindow(d, screen), o.x, o.y, o.width, o.height, 0, CopyFromParent,
                           InputOutput, CopyFromParent,
                           CWBackPixel | CWEventMask | CWOverrideRedirect, &attrs);

  // Identity: title (both encodings), class, process id, and a fixed position.
  XStoreName(d, w, o.title.c_str());
  const Atom utf8_string = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(o.title.data()),
                  static_cast<int>(o.title.size()));
  std::string instance = o.wm_class;
  for (char& c : instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  XClassHint hint{instance.data(), o.wm_class.data()};
  XSetClassHint(d, w, &hint);
  const long pid = static_cast<long>(getpid());
  if (!o.no_pid)
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  XTextProperty host_prop{reinterpret_cast<unsigned char*>(host), XA_STRING, 8, std::strlen(host)};
  XSetWMClientMachine(d, w, &host_prop);
  XSizeHints* size = XAllocSizeHints();
  size->flags = USPosition | USSize | (o.resizable ? 0 : PMinSize | PMaxSize);
  size->x = o.x;
  size->y = o.y;
  size->width = size->min_width = size->max_width = static_cast<int>(o.width);
  size->height = size->min_height = size->max_height = static_cast<int>(o.height);
  XSetWMNormalHints(d, w, size);
  XFree(size);
  XWMHints* wm = XAllocWMHints();
  wm->flags = InputHint | StateHint;
  wm->input = True;
  wm->initial_state = NormalState;
  XSetWMHints(d, w, wm);
  XFree(wm);
  Atom wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Atom wm_ping = XInternAtom(d, "_NET_WM_PING", False);
  Atom protocols[2] = {wm_delete, wm_ping};
  XSetWMProtocols(d, w, protocols, 2);

  const unsigned long red = alloc_color(d, screen, 255, 0, 0);
  const unsigned long green = alloc_color(d, screen, 0, 255, 0);
  const unsigned long blue = alloc_color(d, screen, 0, 0, 255);
  const unsigned long yellow = alloc_color(d, screen, 255, 255, 0);
  const unsigned long magenta = alloc_color(d, screen, 255, 0, 255);
  GC gc = XCreateGC(d, w, 0, nullptr);

  if (o.click_through)
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);

  int xi_opcode = -1;
  if (o.times) {
    int event = 0, error = 0, major = 2, minor = 2;
    if (XQueryExtension(d, "XInputExtension", &xi_opcode, &event, &error) &&
        XIQueryVersion(d, &major, &minor) == Success) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawKeyPress);
      XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
      XISelectEvents(d, RootWindow(d, screen), &mask, 1);
    } else {
      xi_opcode = -1;
    }
  }

  XMapWindow(d, w);
  Window sibling = None;
  bool sibling_shown = false;
  if (o.sibling) {
    XSetWindowAttributes sa{};
    sa.background_pixel = alloc_color(d, screen, 128, 128, 128);
    sa.event_mask = ExposureMask;
    sibling =
        XCreateWindow(d, RootWindow(d, screen), o.x + 30, o.y + 30, o.width, o.height, 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &sa);
    const std::string title = o.title + " sibling";
    XStoreName(d, sibling, title.c_str());
    XSetClassHint(d, sibling, &hint);
    if (!o.no_pid)
      XChangeProperty(d, sibling, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XSizeHints* ss = XAllocSizeHints();
    ss->flags = USPosition | USSize;
    ss->x = o.x + 30;
    ss->y = o.y + 30;
    ss->width = static_cast<int>(o.width);
    ss->height = static_cast<int>(o.height);
    XSetWMNormalHints(d, sibling, ss);
    XFree(ss);
  }
  bool ready = false;
  bool mapped = false;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode) {
      if (XGetEventData(d, &ev.xcookie)) {
        if (ev.xcookie.evtype == XI_RawKeyPress) {
          const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
          char buf[96];
          std::snprintf(buf, sizeof buf, "raw_key_press keycode=%d time=%lu", raw->detail,
                        static_cast<unsigned long>(raw->time));
          line(buf);
        }
        XFreeEventData(d, &ev.xcookie);
      }
      continue;
    }
    if (sibling != None && ev.xany.window == sibling) {
      if (ev.type == Expose && !sibling_shown) {
        sibling_shown = true;
        char buf[64];
        std::snprintf(buf, sizeof buf, "sibling window=0x%lx", static_cast<unsigned long>(sibling));
        line(buf);
      }
      continue;
    }
    switch (ev.type) {
      case MapNotify:
        mapped = true;
        break;
      case Expose: {
        if (ev.xexpose.count != 0) break;
        XWindowAttributes a{};
        XGetWindowAttributes(d, w, &a);
        const int hw = a.width / 2, hh = a.height / 2;
        auto fill = [&](unsigned long pixel, int x, int y, int width, int height) {
          XSetForeground(d, gc, pixel);
          XFillRectangle(d, w, gc, x, y, static_cast<unsigned>(width),
                         static_cast<unsigned>(height));
        };
        fill(red, 0, 0, hw, hh);
        fill(green, hw, 0, a.width - hw, hh);
        fill(blue, 0, hh, hw, a.height - hh);
        fill(yellow, hw, hh, a.width - hw, a.height - hh);
        fill(magenta, hw - 20, hh - 20, 40, 40);
        XSync(d, False);
        if (mapped && !ready) {
          ready = true;
          char buf[96];
          std::snprintf(buf, sizeof buf, "ready window=0x%lx pid=%ld",
                        static_cast<unsigned long>(w), pid);
          line(buf);
          // The sibling comes up once the first window is there, so that it is in front.
          if (sibling != None) XMapWindow(d, sibling);
        }
        break;
      }
      case MappingNotify:
        // The keyboard mapping changed (text typed through remapped keys): reload it.
        XRefreshKeyboardMapping(&ev.xmapping);
        break;
      case ButtonPress:
      case ButtonRelease: {
        char buf[192];
        std::snprintf(buf, sizeof buf, "%s button=%u x=%d y=%d root_x=%d root_y=%d state=0x%x",
                      ev.type == ButtonPress ? "button_press" : "button_release", ev.xbutton.button,
                      ev.xbutton.x, ev.xbutton.y, ev.xbutton.x_root, ev.xbutton.y_root,
                      ev.xbutton.state);
        std::string text = buf;
        if (o.times) text += " time=" + std::to_string(ev.xbutton.time);
        line(text);
        break;
      }
      case MotionNotify: {
        char buf[96];
        std::snprintf(buf, sizeof buf, "motion x=%d y=%d", ev.xmotion.x, ev.xmotion.y);
        line(buf);
        break;
      }
      case KeyPress:
      case KeyRelease: {
        char lookup[32] = {};
        KeySym sym = NoSymbol;
        const int n = XLookupString(&ev.xkey, lookup, sizeof lookup - 1, &sym, nullptr);
        const char* name = XKeysymToString(sym);
        char buf[192];
        std::snprintf(buf, sizeof buf, "%s keycode=%u keysym=0x%lx name=%s state=0x%x text=",
                      ev.type == KeyPress ? "key_press" : "key_release", ev.xkey.keycode, sym,
                      name ? name : "NoSymbol", ev.xkey.state);
        line(std::string(buf) + escape(keysym_text(sym, lookup, n)));
        break;
      }
      case FocusIn:
        if (ev.xfocus.detail != NotifyPointer) line("focus_in");
        break;
      case FocusOut:
        if (ev.xfocus.detail != NotifyPointer) line("focus_out");
        break;
      case ClientMessage:
        if (static_cast<Atom>(ev.xclient.data.l[0]) == wm_ping) {
          // Answer to the root window, as toolkits do.
          ev.xclient.window = RootWindow(d, screen);
          XSendEvent(d, ev.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask,
                     &ev);
          XFlush(d);
        } else if (static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
          line("closed");
          XFreeGC(d, gc);
          XDestroyWindow(d, w);
          XCloseDisplay(d);
          return 0;
        }
        break;
      default:
        break;
    }
  }
}
