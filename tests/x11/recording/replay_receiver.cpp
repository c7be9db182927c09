// The receiving window of the recording display tests and benchmark: one window that logs
// every key, button and motion event it receives with the X server's time, the keysym and
// the text the key typed as an ordinary Xlib client reads them.
//
//   pavro_replay_receiver --log FILE [--geometry WxH+X+Y] [--title TEXT]
//
// Lines, flushed at once:
//   ready window=0x1a00002 pid=1234
//   key_press t=123456 keycode=24 keysym=0x40 state=0x80 text=@
//   key_release t=123460 keycode=24 keysym=0x40 state=0x80 text=@
//   button_press t=123500 button=1 x=10 y=20 root_x=110 root_y=220
//   button_release t=123600 button=1 x=10 y=20 root_x=110 root_y=220
//   motion t=123550 x=12 y=21 root_x=112 root_y=221
//   focus_in / focus_out
// `text` (last on the line) is the key's UTF-8 text, empty for keys without one. The window
// answers _NET_WM_PING, as toolkit windows do, and follows keyboard mapping changes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string utf8(unsigned long cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// What a keysym types: Latin-1 and Unicode keysyms; nothing for named keys.
std::string keysym_text(KeySym sym) {
  if ((sym & 0xFF000000UL) == 0x01000000UL) return utf8(sym & 0x00FFFFFFUL);
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return utf8(sym);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string log_path, title = "Pavro Replay Receiver";
  int x = 100, y = 100;
  unsigned width = 500, height = 400;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--log")) log_path = argv[i + 1];
    if (!std::strcmp(argv[i], "--title")) title = argv[i + 1];
    if (!std::strcmp(argv[i], "--geometry")) XParseGeometry(argv[i + 1], &x, &y, &width, &height);
  }
  FILE* log = log_path.empty() ? stdout : std::fopen(log_path.c_str(), "a");
  if (!log) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 3;
  const int screen = DefaultScreen(d);
  const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, width, height, 0,
                                       BlackPixel(d, screen), WhitePixel(d, screen));
  XStoreName(d, w, title.c_str());
  XClassHint hint{const_cast<char*>("pavro-replay-receiver"),
                  const_cast<char*>("PavroReplayReceiver")};
  XSetClassHint(d, w, &hint);
  XSizeHints size{};
  size.flags = USPosition | PPosition | USSize | PSize;
  size.x = x, size.y = y, size.width = static_cast<int>(width),
  size.height = static_cast<int>(height);
  XSetWMNormalHints(d, w, &size);
  const long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom protocols[] = {XInternAtom(d, "WM_DELETE_WINDOW", False),
                      XInternAtom(d, "_NET_WM_PING", False)};
  XSetWMProtocols(d, w, protocols, 2);
  XSelectInput(d, w,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(d, w);
  const Atom wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  bool ready = false;
  char line[512];
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    switch (ev.type) {
      case MapNotify:
        if (!ready) {
          ready = true;
          std::snprintf(line, sizeof line, "ready window=0x%lx pid=%ld", w, pid);
          std::fprintf(log, "%s\n", line);
        }
        break;
      case FocusIn:
      case FocusOut:
        std::fprintf(log, "%s\n", ev.type == FocusIn ? "focus_in" : "focus_out");
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        break;
      case KeyPress:
      case KeyRelease: {
        char buf[32];
        KeySym sym = NoSymbol;
        XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
        std::fprintf(log, "%s t=%lu keycode=%u keysym=0x%lx state=0x%x text=%s\n",
                     ev.type == KeyPress ? "key_press" : "key_release", ev.xkey.time,
                     ev.xkey.keycode, sym, ev.xkey.state, keysym_text(sym).c_str());
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        std::fprintf(log, "%s t=%lu button=%u x=%d y=%d root_x=%d root_y=%d\n",
                     ev.type == ButtonPress ? "button_press" : "button_release", ev.xbutton.time,
                     ev.xbutton.button, ev.xbutton.x, ev.xbutton.y, ev.xbutton.x_root,
                     ev.xbutton.y_root);
        break;
      case MotionNotify:
        std::fprintf(log, "motion t=%lu x=%d y=%d root_x=%d root_y=%d\n", ev.xmotion.time,
                     ev.xmotion.x, ev.xmotion.y, ev.xmotion.x_root, ev.xmotion.y_root);
        break;
      case ClientMessage:
        if (ev.xclient.message_type == wm_protocols &&
            static_cast<Atom>(ev.xclient.data.l[0]) == protocols[1]) {
          ev.xclient.window = RootWindow(d, screen);
          XSendEvent(d, ev.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask,
                     &ev);
        } else if (ev.xclient.message_type == wm_protocols) {
          return 0;
        }
        break;
      default:
        break;
    }
    std::fflush(log);
  }
}
