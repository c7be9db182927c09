// Another X client for the end-to-end tests, standing in for a program that wants mouse
// buttons of its own:
//   pavro_button_grabber probe    prints the buttons among 1 2 3 8 9 that some other client
//                                 holds a grab of (they cannot be grabbed now), one line
//   pavro_button_grabber hold N   grabs button N with any modifiers, prints "held" or
//                                 "taken", and keeps it until its input closes
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool g_refused = false;

int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) g_refused = true;
  return 0;
}

// Grabs `button`; false when another client holds a grab of it.
bool grab(Display* d, unsigned button) {
  g_refused = false;
  XGrabButton(d, button, AnyModifier, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync,
              GrabModeAsync, None, None);
  XSync(d, False);
  return !g_refused;
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(on_error);
  if (argc == 2 && std::strcmp(argv[1], "probe") == 0) {
    std::string held;
    for (unsigned b : {1u, 2u, 3u, 8u, 9u}) {
      if (grab(d, b)) {
        XUngrabButton(d, b, AnyModifier, DefaultRootWindow(d));
        XSync(d, False);
      } else {
        held += (held.empty() ? "" : " ") + std::to_string(b);
      }
    }
    std::printf("%s\n", held.c_str());
    XCloseDisplay(d);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    const bool ok = grab(d, static_cast<unsigned>(std::atoi(argv[2])));
    std::printf("%s\n", ok ? "held" : "taken");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    XCloseDisplay(d);
    return 0;
  }
  std::fprintf(stderr, "usage: pavro_button_grabber probe | hold BUTTON\n");
  return 2;
}
