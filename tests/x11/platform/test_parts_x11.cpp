// Parts of the X11 back end that need no display: pixel conversion, rectangle clipping, the
// keysyms of text, modifier flags, and the desktop's helper programs.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/events.h"
#include "platform/x11/capture.h"
#include "platform/x11/keymap.h"
#include "platform/x11/system_tools.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::x11::RootRect;

// An image over `data` with the given layout; no display needed.
XImage make_image(std::vector<char>& data, int w, int h, int bpp, int depth, int byte_order,
                  unsigned long r, unsigned long g, unsigned long b) {
  XImage img{};
  img.width = w;
  img.height = h;
  img.format = ZPixmap;
  img.byte_order = byte_order;
  img.bitmap_unit = 32;
  img.bitmap_bit_order = MSBFirst;
  img.bitmap_pad = 32;
  img.depth = depth;
  img.bits_per_pixel = bpp;
  img.bytes_per_line = ((w * bpp + 31) / 32) * 4;
  img.red_mask = r;
  img.green_mask = g;
  img.blue_mask = b;
  data.assign(static_cast<std::size_t>(img.bytes_per_line) * h, 0);
  img.data = data.data();
  XInitImage(&img);
  return img;
}

std::array<int, 4> bgra_at(const platform::x11::Pixels& p, int x, int y) {
  const auto* px = p.data.data() + y * p.stride + x * 4;
  return {px[0], px[1], px[2], px[3]};
}

TEST(PixelConversion, EveryLayoutGivesOpaqueBgra) {
  struct Case {
    const char* name;
    int bpp, depth, order;
    unsigned long r, g, b;
    unsigned long red, green, blue, grey;  // pixel values of pure colours and a grey
    std::array<int, 4> grey_bgra;          // short channels are spread over 0..255
  };
  const Case cases[] = {
      {"32-bit LSB",
       32,
       24,
       LSBFirst,
       0xff0000,
       0xff00,
       0xff,
       0xff0000,
       0xff00,
       0xff,
       0x808080,
       {0x80, 0x80, 0x80, 255}},
      {"32-bit MSB",
       32,
       24,
       MSBFirst,
       0xff0000,
       0xff00,
       0xff,
       0xff0000,
       0xff00,
       0xff,
       0x808080,
       {0x80, 0x80, 0x80, 255}},
      {"32-bit BGR",
       32,
       24,
       LSBFirst,
       0xff,
       0xff00,
       0xff0000,
       0xff,
       0xff00,
       0xff0000,
       0x808080,
       {0x80, 0x80, 0x80, 255}},
      {"16-bit 565",
       16,
       16,
       LSBFirst,
       0xf800,
       0x07e0,
       0x001f,
       0xf800,
       0x07e0,
       0x001f,
       0x8410,
       {131, 129, 131, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> data;
    XImage img = make_image(data, 4, 2, c.bpp, c.depth, c.order, c.r, c.g, c.b);
    XPutPixel(&img, 0, 0, c.red);
    XPutPixel(&img, 1, 0, c.green);
    XPutPixel(&img, 2, 0, c.blue);
    XPutPixel(&img, 3, 1, c.grey);
    platform::x11::Pixels out;
    out.data.assign(1000, 7);  // a larger buffer is reused, not kept
    platform::x11::convert_to_bgra(&img, out);
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 2);
    EXPECT_EQ(out.stride, 16u);
    EXPECT_EQ(out.data.size(), 32u);
    EXPECT_EQ(bgra_at(out, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(bgra_at(out, 1, 0), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(bgra_at(out, 2, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(bgra_at(out, 0, 1), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(bgra_at(out, 3, 1), c.grey_bgra);
  }
}

TEST(RectClipping, KeepsThePartOnTheScreenAndNeverWraps) {
  const RootRect screen{0, 0, 3840, 1080};
  struct Case {
    RootRect in, out;
  };
  const Case cases[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{-10, -10, 30, 40}, {0, 0, 20, 30}},
      {{3830, 1070, 100, 100}, {3830, 1070, 10, 10}},
      {{4000, 0, 10, 10}, {}},
      {{0, 0, 0, 10}, {}},
      {{0, 0, -5, 10}, {}},
      {{INT_MAX - 5, 0, INT_MAX, 10}, {}},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {}},
      {{-100, -100, INT_MAX, INT_MAX}, {0, 0, 3840, 1080}},
  };
  for (const Case& c : cases) {
    const RootRect r = platform::x11::intersect(c.in, screen);
    EXPECT_EQ(r.empty(), c.out.empty())
        << c.in.x << "," << c.in.y << " " << c.in.width << "x" << c.in.height;
    if (!c.out.empty()) {
      EXPECT_EQ(r.x, c.out.x);
      EXPECT_EQ(r.y, c.out.y);
      EXPECT_EQ(r.width, c.out.width);
      EXPECT_EQ(r.height, c.out.height);
    }
  }
}

TEST(TextKeysyms, CodePointsMapToLatin1UnicodeOrKeys) {
  using platform::x11::keysym_for_codepoint;
  EXPECT_EQ(keysym_for_codepoint(U'a'), static_cast<KeySym>(XK_a));
  EXPECT_EQ(keysym_for_codepoint(U'~'), static_cast<KeySym>(XK_asciitilde));
  EXPECT_EQ(keysym_for_codepoint(U'é'), static_cast<KeySym>(XK_eacute));
  EXPECT_EQ(keysym_for_codepoint(U'\u00a0'), static_cast<KeySym>(XK_nobreakspace));
  EXPECT_EQ(keysym_for_codepoint(U'€'), 0x010020acul);
  EXPECT_EQ(keysym_for_codepoint(U'😀'), 0x0101f600ul);
  EXPECT_EQ(keysym_for_codepoint(U'\n'), static_cast<KeySym>(XK_Return));
  EXPECT_EQ(keysym_for_codepoint(U'\r'), static_cast<KeySym>(XK_Return));
  EXPECT_EQ(keysym_for_codepoint(U'\t'), static_cast<KeySym>(XK_Tab));
  for (char32_t none : {U'\0', U'\x1b', U'\x7f', U'\x85', char32_t{0xd800}, char32_t{0x110000}})
    EXPECT_EQ(keysym_for_codepoint(none), static_cast<KeySym>(NoSymbol))
        << static_cast<unsigned>(none);
}

TEST(ModifierFlags, XStateAndEventFlagsTranslateBothWays) {
  namespace f = platform::event_flags;
  platform::x11::ModifierBits bits;  // Alt on Mod1, Super on Mod4, Num Lock on Mod2
  EXPECT_EQ(bits.from_mac_flags(f::shift | f::control | f::alternate | f::command),
            ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
  EXPECT_EQ(bits.from_mac_flags(f::alpha_shift | f::numeric_pad | f::secondary_fn), 0u);
  EXPECT_EQ(bits.to_mac_flags(ShiftMask | LockMask | Mod2Mask), f::shift | f::alpha_shift);
  EXPECT_EQ(bits.to_mac_flags(ControlMask | Mod1Mask | Mod4Mask | Button1Mask),
            f::control | f::alternate | f::command);
  bits.alt = Mod3Mask;  // another keymap puts Alt elsewhere
  EXPECT_EQ(bits.to_mac_flags(Mod1Mask), 0u);
  EXPECT_EQ(bits.to_mac_flags(Mod3Mask), f::alternate);
}

using platform::x11::DesktopSystemTools;

TEST(DesktopTools, ProgramsRunFromAnArgumentVectorWithTheirOutput) {
  auto r = DesktopSystemTools::run(
      "sh", {"-c", "printf out; printf err >&2; exit 3", "ignored $HOME"}, 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());

  // Arguments are passed as they are: no shell sees them.
  auto echo = DesktopSystemTools::run("echo", {"$HOME", "a;b", "`x`"}, 5s);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->out, "$HOME a;b `x`\n");
  EXPECT_TRUE(echo->success());
}

TEST(DesktopTools, HungProgramIsKilledAtItsLimit) {
  const auto start = std::chrono::steady_clock::now();
  auto r = DesktopSystemTools::run("sleep", {"30"}, 200ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(DesktopTools, MissingProgramsAreAFailureToStart) {
  DesktopSystemTools tools("pavro-no-such-opener", "pavro-no-such-defaults");
  auto d = tools.read_defaults({"read", "-g", "AppleLanguages"}, 1s);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), "No such file or directory");
  auto o = tools.open("https://example.com");
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error(), "No such file or directory");

  // Found but not runnable: the exec's own failure is the answer.
  const testsupport::TempDir temp("pavro-opener");
  const auto opener = temp.path() / "opener";
  {
    std::ofstream(opener) << "\x7f"
                             "ELF not a program";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  auto bad = DesktopSystemTools(opener.string(), "defaults").open("https://example.com");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), std::strerror(ENOEXEC));
}

TEST(DesktopTools, OpenerRunsNowOrAfterItsDelay) {
  const testsupport::TempDir temp("pavro-open");
  const auto& dir = temp.path();
  ASSERT_FALSE(dir.empty());
  DesktopSystemTools tools("touch", "defaults");  // an opener that leaves a trace
  const auto now = dir / "now";
  const auto later = dir / "later";
  ASSERT_TRUE(tools.open(now.string()).has_value());
  ASSERT_TRUE(tools.open(later.string(), 300ms).has_value());
  // Neither opener is this process's child: nothing is left to reap.
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  auto appears = [](const std::filesystem::path& p) {
    return testsupport::eventually([&] { return std::filesystem::exists(p); }, 4s);
  };
  EXPECT_TRUE(appears(now));
  EXPECT_FALSE(std::filesystem::exists(later));  // not before its delay
  EXPECT_TRUE(appears(later));
}

}  // namespace
