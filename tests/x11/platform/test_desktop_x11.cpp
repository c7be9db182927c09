// The desktop as the X11 back end reports it: monitors, the window list, activation and
// minimising, capture, permissions and capabilities.
#include "x11_fixture.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/select.h"
#include "platform/x11/capture.h"
#include "platform/x11/connection.h"
#include "platform/x11/windows.h"

namespace x11test {
namespace {

using platform::WindowListOption;
namespace keys = platform::window_keys;

class DesktopTest : public X11Test {
 protected:
  // Numbers of the on-screen windows, front to back.
  std::vector<std::int64_t> on_screen_numbers() {
    std::vector<std::int64_t> out;
    auto list = plat().windows().window_list(WindowListOption::on_screen_only);
    if (!list) return out;
    for (const auto& v : *list)
      if (const auto* d = v.as_dictionary())
        if (const auto* n = d->find(keys::number)) out.push_back(n->to_i64().value_or(0));
    return out;
  }

  // Position of a window in the front-to-back list, or -1.
  int rank_of(unsigned long window) {
    auto nums = on_screen_numbers();
    auto it = std::find(nums.begin(), nums.end(), static_cast<std::int64_t>(window));
    return it == nums.end() ? -1 : static_cast<int>(it - nums.begin());
  }

  unsigned long active() {
    auto ctx = plat().thread_context();
    return ctx ? platform::x11::active_window((*ctx)->conn) : 0;
  }
};

TEST_F(DesktopTest, BothMonitorsAreListedWithTheirBoundsAndTheLeftOneIsMain) {
  auto ids = plat().displays().active_displays();
  ASSERT_TRUE(ids.has_value());
  ASSERT_EQ(ids->size(), 2u);
  const platform::DisplayId main = plat().displays().main_display();
  EXPECT_EQ(main, (*ids)[0]);
  EXPECT_EQ(plat().displays().display_bounds((*ids)[0]), (platform::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(plat().displays().display_bounds((*ids)[1]), (platform::Rect{1920, 0, 1920, 1080}));
  for (auto id : *ids) {
    auto mode = plat().displays().display_mode(id);
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(mode->width, 1920u);
    EXPECT_EQ(mode->pixel_width, 1920u);  // scale 1
  }
  // An id that names no display.
  EXPECT_EQ(plat().displays().display_bounds(0), platform::Rect{});
  EXPECT_FALSE(plat().displays().display_mode(0).has_value());
}

// The window under a point on the front window's title bar (its manager's frame) is the front
// window, not the one behind it whose client area lies under the bar.
TEST_F(DesktopTest, APointOnTheTitleBarBelongsToTheFrontWindow) {
  auto behind = start_target({.title = "Behind", .geometry = "400x300+300+200"});
  auto front =
      start_target({.title = "Front", .wm_class = "PavroFront", .geometry = "300x200+350+300"});
  const auto e = entry_of(front->window());
  ASSERT_TRUE(e);
  const platform::Rect b = bounds_of(*e);
  const platform::Rect c = client_area(front->window());
  const platform::Rect under = client_area(behind->window());
  ASSERT_GT(c.y - b.y, 6) << "no title bar: is the window manager running?";
  const auto [ox, oy] = plat().origin();
  const int x = static_cast<int>(b.x + b.width / 2) + ox;
  const int y = static_cast<int>(b.y + (c.y - b.y) / 2) + oy;
  ASSERT_TRUE(under.x <= x - ox && x - ox < under.x + under.width && under.y <= y - oy &&
              y - oy < under.y + under.height)
      << "the title bar must lie over the other window";
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(platform::x11::client_window_at((*ctx)->conn, x, y), front->window());
  EXPECT_EQ(platform::x11::client_window_at((*ctx)->conn, static_cast<int>(c.x) + ox + 5,
                                            static_cast<int>(c.y) + oy + 5),
            front->window());
}

TEST_F(DesktopTest, WindowListShowsTheTargetWithPidOwnerTitleAndFrame) {
  auto t = start_target(
      {.title = "Liste — fenêtre", .wm_class = "PavroListTarget", .geometry = "320x240+300+200"});
  auto entry = entry_of(t->window());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->find(keys::owner_pid)->to_i64(), t->pid());
  EXPECT_EQ(*entry->find(keys::owner_name)->as_string(), "PavroListTarget");
  EXPECT_EQ(*entry->find(keys::name)->as_string(), "Liste — fenêtre");
  EXPECT_EQ(entry->find(keys::layer)->to_i64(), 0);
  EXPECT_EQ(*entry->find(keys::is_onscreen)->as_boolean(), true);
  // The bounds are the whole window: the manager's frame, with its title bar above the
  // client area, put at the requested place.
  const platform::Rect b = bounds_of(*entry);
  const platform::Rect c = client_area(t->window());
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.height, 240);
  EXPECT_GE(b.x, 300);
  EXPECT_GE(b.y, 200);
  EXPECT_LT(b.x, 320);
  EXPECT_LT(b.y, 240);
  EXPECT_LE(b.x, c.x);
  EXPECT_LT(b.y, c.y);
  EXPECT_GE(b.x + b.width, c.x + c.width);
  EXPECT_GE(b.y + b.height, c.y + c.height);

  // A click at the client area's corner is the window's (0, 0).
  t->clear_log();
  click(c.x, c.y, platform::EventType::left_mouse_down, platform::EventType::left_mouse_up);
  ASSERT_TRUE(t->wait_for("button_press"));
  EXPECT_EQ(t->events("button_press")[0].num("x"), 0);
  EXPECT_EQ(t->events("button_press")[0].num("y"), 0);

  // Asking for one window gives just that window.
  auto one = plat().windows().window_list(WindowListOption::including_window,
                                          static_cast<platform::WindowNumber>(t->window()));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(*(*one)[0].as_dictionary(), *entry);
  auto none = plat().windows().window_list(WindowListOption::including_window, 0x7ffffff0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(DesktopTest, WindowListIsFrontToBackAndActivationIsVerified) {
  auto a = start_target({.title = "Target A", .wm_class = "PavroA", .geometry = "300x200+100+100"});
  auto b = start_target({.title = "Target B", .wm_class = "PavroB", .geometry = "300x200+150+150"});
  // B came last and overlaps A: it is in front.
  ASSERT_TRUE(eventually(
      [&] { return rank_of(b->window()) >= 0 && rank_of(b->window()) < rank_of(a->window()); }));

  auto r = plat().activation().activate_application(a->pid());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(active(), a->window());
  EXPECT_LT(rank_of(a->window()), rank_of(b->window()));
  EXPECT_TRUE(a->wait_for("focus_in", 2));

  // The accessibility route: the frontmost attribute, then raising one window.
  ASSERT_TRUE(plat().activation().ax_set_frontmost({b->pid(), 0}, true).has_value());
  EXPECT_EQ(active(), b->window());
  ASSERT_TRUE(plat()
                  .activation()
                  .ax_raise({a->pid(), static_cast<platform::WindowNumber>(a->window())})
                  .has_value());
  EXPECT_EQ(active(), a->window());

  // A process with no windows and one that does not exist.
  EXPECT_TRUE(plat().activation().activate_application(getpid()).has_value());
  auto gone = plat().activation().activate_application(0x7ffffff0);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), platform::ActivationError::no_application);
  EXPECT_FALSE(plat().activation().ax_application(0x7ffffff0).has_value());
}

// Where input goes: keys to the focused window, a press to the window under the point; a
// click-through window over it takes nothing. Each is named with its process.
TEST_F(DesktopTest, TheWindowsThatTakeKeysAndAPressAreNamedWithTheirProcess) {
  auto a =
      start_target({.title = "Input A", .wm_class = "PavroInA", .geometry = "300x200+300+200"});
  auto b =
      start_target({.title = "Input B", .wm_class = "PavroInB", .geometry = "300x200+900+200"});
  // Unmanaged and never focused: started, not waited for as a managed window is.
  Target overlay({.title = "Input overlay",
                  .wm_class = "PavroInOverlay",
                  .geometry = "1000x500+200+100",
                  .click_through = true});
  ASSERT_TRUE(overlay.wait_for("ready"));
  auto& windows = plat().windows();
  const platform::Rect c = client_area(a->window());
  const platform::InputWindow in_a{static_cast<platform::WindowNumber>(a->window()), a->pid()};
  const platform::InputWindow in_b{static_cast<platform::WindowNumber>(b->window()), b->pid()};
  EXPECT_EQ(windows.window_at({c.x + 10, c.y + 10}), in_a);
  EXPECT_EQ(windows.window_at({client_area(b->window()).x + 5, client_area(b->window()).y + 5}),
            in_b);
  EXPECT_FALSE(windows.window_at({3000, 900}).has_value());  // the bare desktop
  EXPECT_FALSE(windows.window_at({1e12, 5}).has_value());

  ASSERT_TRUE(plat().activation().activate_application(a->pid()).has_value());
  EXPECT_EQ(windows.focused_window(), in_a);
  ASSERT_TRUE(plat().activation().activate_application(b->pid()).has_value());
  EXPECT_EQ(windows.focused_window(), in_b);
}

TEST_F(DesktopTest, MinimisedWindowLeavesTheScreenAndComesBack) {
  auto t =
      start_target({.title = "Minimise me", .wm_class = "PavroMin", .geometry = "300x200+400+300"});
  const platform::AxElement app{t->pid(), 0};
  const platform::AxElement win{t->pid(), static_cast<platform::WindowNumber>(t->window())};
  auto windows = plat().activation().ax_windows(app);
  ASSERT_TRUE(windows.has_value());
  ASSERT_EQ(windows->elements.size(), 1u);
  EXPECT_EQ(windows->elements[0], win);

  ASSERT_TRUE(plat().activation().ax_set_minimized(win, true).has_value());
  EXPECT_FALSE(entry_of(t->window()).has_value());
  // Still in the full list, marked off screen.
  auto all = plat().windows().window_list(WindowListOption::all);
  ASSERT_TRUE(all.has_value());
  bool found = false;
  for (const auto& v : *all) {
    const auto* d = v.as_dictionary();
    if (d && d->find(keys::number)->to_i64() == static_cast<std::int64_t>(t->window())) {
      found = true;
      EXPECT_EQ(*d->find(keys::is_onscreen)->as_boolean(), false);
    }
  }
  EXPECT_TRUE(found);
  // Activating the application does not bring a minimised window back; un-minimising does.
  EXPECT_TRUE(plat().activation().activate_application(t->pid()).has_value());
  EXPECT_FALSE(entry_of(t->window()).has_value());
  ASSERT_TRUE(plat().activation().ax_set_minimized(win, false).has_value());
  ASSERT_TRUE(plat().activation().ax_raise(win).has_value());
  EXPECT_TRUE(entry_of(t->window()).has_value());
  EXPECT_EQ(active(), t->window());

  // A window of another process is not an element of this one.
  EXPECT_EQ(plat().activation().ax_raise({t->pid() + 1, win.window}).error(),
            platform::AxError::invalid_element);
}

// The colour of a pixel as r, g, b.
std::array<int, 3> rgb(const platform::Image& img, std::size_t x, std::size_t y) {
  const auto* p = img.pixel(x, y);
  return {p[2], p[1], p[0]};
}

TEST_F(DesktopTest, CaptureOfTheWindowRectangleReturnsItsPattern) {
  auto t =
      start_target({.title = "Capture", .wm_class = "PavroCapture", .geometry = "400x300+500+200"});
  ASSERT_TRUE(entry_of(t->window()));
  const platform::Rect b = client_area(t->window());
  platform::Image img;
  // The compositor may show the first frame a moment late.
  ASSERT_TRUE(eventually([&] {
    return plat().capture().capture_rect(plat().displays().main_display(), b, img).has_value() &&
           rgb(img, 100, 75) == (std::array<int, 3>{255, 0, 0});
  }));
  ASSERT_EQ(img.width, 400u);
  ASSERT_EQ(img.height, 300u);
  EXPECT_GE(img.bytes_per_row, 1600u);
  EXPECT_EQ(rgb(img, 0, 0), (std::array<int, 3>{255, 0, 0}));        // top-left: red
  EXPECT_EQ(rgb(img, 300, 75), (std::array<int, 3>{0, 255, 0}));     // top-right: green
  EXPECT_EQ(rgb(img, 100, 225), (std::array<int, 3>{0, 0, 255}));    // bottom-left: blue
  EXPECT_EQ(rgb(img, 399, 299), (std::array<int, 3>{255, 255, 0}));  // bottom-right: yellow
  EXPECT_EQ(rgb(img, 200, 150), (std::array<int, 3>{255, 0, 255}));  // the block
  EXPECT_EQ(rgb(img, 179, 129), (std::array<int, 3>{255, 0, 0}));    // just outside it
  EXPECT_EQ(img.pixel(10, 10)[3], 255);

  // Both capture methods give the same pixels.
  auto shm = platform::x11::ScreenCapturer::create("");
  auto plain = platform::x11::ScreenCapturer::create("");
  ASSERT_TRUE(shm && plain);
  (*plain)->disable_shm();
  const platform::x11::RootRect r{static_cast<int>(b.x), static_cast<int>(b.y), 400, 300};
  platform::x11::Pixels p1, p2;
  ASSERT_TRUE((*shm)->capture(r, p1));
  ASSERT_TRUE((*plain)->capture(r, p2));
  EXPECT_EQ((*shm)->method(), platform::x11::ScreenCapturer::Method::shm);
  EXPECT_EQ(p1.data, p2.data);
}

TEST_F(DesktopTest, CaptureIsClippedToTheDisplay) {
  auto ids = plat().displays().active_displays();
  ASSERT_TRUE(ids && ids->size() == 2);
  platform::Image img;
  // Half over the right edge of the main display: only the part on it.
  ASSERT_TRUE(plat().capture().capture_rect((*ids)[0], {1900, 1000, 100, 100}, img).has_value());
  EXPECT_EQ(img.width, 20u);
  EXPECT_EQ(img.height, 80u);
  // The same rectangle on the right display is its other part.
  ASSERT_TRUE(plat().capture().capture_rect((*ids)[1], {1900, 1000, 100, 100}, img).has_value());
  EXPECT_EQ(img.width, 80u);
  EXPECT_EQ(img.height, 80u);
  // Missing the display, empty, or on no display at all: no image.
  for (platform::Rect bad : {platform::Rect{-500, -500, 100, 100}, platform::Rect{10, 10, 0, 5},
                             platform::Rect{5000, 0, 10, 10}}) {
    auto r = plat().capture().capture_rect((*ids)[0], bad, img);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), platform::CaptureError::no_image);
  }
  EXPECT_FALSE(plat().capture().capture_rect(0, {0, 0, 10, 10}, img).has_value());
}

TEST_F(DesktopTest, PermissionsAndCapabilitiesOfAFullServer) {
  for (auto p : {platform::Permission::accessibility, platform::Permission::screen_recording,
                 platform::Permission::input_monitoring}) {
    EXPECT_TRUE(plat().permissions().check(p)) << platform::to_string(p);
    EXPECT_TRUE(plat().permissions().request(p)) << platform::to_string(p);
  }
  auto report = plat().capabilities();
  EXPECT_EQ(report.backend, "x11");
  for (auto f : platform::all_facilities) {
    if (f != platform::Facility::system_tools) {
      EXPECT_TRUE(report.available(f)) << report.describe();
    }
  }
  EXPECT_NE(report.describe().find("window manager Openbox"), std::string::npos)
      << report.describe();
}

// A second X server of the test's own, started with extra arguments (Xvfb picks a free
// display number and reports it).
class PrivateServer {
 public:
  explicit PrivateServer(std::vector<std::string> extra) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                  "-screen",   "0",          "640x480x24",
                                  "-nolisten", "tcp"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      close(fds[0]);
      return;
    }
    std::string number;
    char ch = 0;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number.push_back(ch);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateServer() { stop(); }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

TEST_F(DesktopTest, BareServerWithoutManagerOrSharedMemoryStillWorks) {
  // No window manager, no compositor, no MIT-SHM.
  PrivateServer server({"-extension", "MIT-SHM"});
  ASSERT_FALSE(server.display().empty()) << "could not start Xvfb";
  auto p = platform::x11::X11Platform::create(server.display());
  ASSERT_TRUE(p.has_value()) << p.error();
  auto& bare = **p;
  EXPECT_FALSE(bare.features().shm);
  EXPECT_FALSE(bare.features().ewmh_manager);
  const std::string report = bare.capabilities().describe();
  EXPECT_NE(report.find("XGetImage (no MIT-SHM)"), std::string::npos) << report;
  EXPECT_NE(report.find("no EWMH window manager"), std::string::npos) << report;

  auto a = std::make_unique<Target>(
      Target::Options{.title = "Bare A", .geometry = "200x100+10+10", .display = server.display()});
  ASSERT_TRUE(a->wait_for("ready"));
  auto b = std::make_unique<Target>(Target::Options{
      .title = "Bare B", .geometry = "200x100+100+60", .display = server.display()});
  ASSERT_TRUE(b->wait_for("ready"));
  // Top-level windows, front to back, at the place they asked for.
  std::vector<std::int64_t> numbers;
  auto list = bare.windows().window_list(WindowListOption::on_screen_only);
  ASSERT_TRUE(list.has_value());
  for (const auto& v : *list)
    numbers.push_back(v.as_dictionary()->find(keys::number)->to_i64().value_or(0));
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[0], static_cast<std::int64_t>(b->window()));
  EXPECT_EQ(numbers[1], static_cast<std::int64_t>(a->window()));
  EXPECT_EQ(bounds_of(*(*list)[1].as_dictionary()), (platform::Rect{10, 10, 200, 100}));

  // Activation raises and focuses directly, and is verified.
  ASSERT_TRUE(bare.activation().activate_application(a->pid()).has_value());
  list = bare.windows().window_list(WindowListOption::on_screen_only);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ((*list)[0].as_dictionary()->find(keys::number)->to_i64(),
            static_cast<std::int64_t>(a->window()));
  EXPECT_TRUE(a->wait_for("focus_in"));

  // Capture through XGetImage: A is in front now, its bottom-right quadrant is yellow.
  platform::Image img;
  ASSERT_TRUE(eventually([&] {
    return bare.capture()
               .capture_rect(bare.displays().main_display(), {10, 10, 200, 100}, img)
               .has_value() &&
           img.pixel(150, 75)[0] == 0 && img.pixel(150, 75)[1] == 255 &&
           img.pixel(150, 75)[2] == 255;
  }));
  EXPECT_EQ(img.width, 200u);
  EXPECT_EQ(img.pixel(10, 10)[2], 255);  // red top-left
}

// The buttons' state comes from the server, ahead of what any listener has been sent.
TEST_F(DesktopTest, MouseButtonStateIsTheServers) {
  auto& events = plat().events();
  platform::MouseEvent press;
  press.type = platform::EventType::left_mouse_down;
  press.location = {1900, 1060};  // bare desktop, clear of every window
  platform::MouseEvent release = press;
  release.type = platform::EventType::left_mouse_up;
  EXPECT_EQ(events.mouse_button_down(platform::mouse_button::left), false);
  ASSERT_TRUE(events.post_mouse_event(press).has_value());
  EXPECT_EQ(events.mouse_button_down(platform::mouse_button::left), true);
  EXPECT_EQ(events.mouse_button_down(platform::mouse_button::right), false);
  ASSERT_TRUE(events.post_mouse_event(release).has_value());
  EXPECT_EQ(events.mouse_button_down(platform::mouse_button::left), false);
  EXPECT_EQ(events.mouse_button_down(platform::mouse_button::x1), std::nullopt);  // no state bit
}

TEST_F(DesktopTest, ServerThatGoesAwayGivesFailuresNotAnExit) {
  PrivateServer server({});
  ASSERT_FALSE(server.display().empty()) << "could not start Xvfb";
  auto p = platform::x11::X11Platform::create(server.display());
  ASSERT_TRUE(p.has_value()) << p.error();
  auto& gone = **p;
  ASSERT_TRUE(gone.events().pointer_location().has_value());
  server.stop();
  EXPECT_FALSE(gone.events().pointer_location().has_value());
  EXPECT_FALSE(gone.windows().window_list(WindowListOption::all).has_value());
  platform::MouseEvent m;
  EXPECT_FALSE(gone.events().post_mouse_event(m).has_value());
  platform::Image img;
  EXPECT_FALSE(gone.capture().capture_rect(1, {0, 0, 10, 10}, img).has_value());
}

// The server goes away in the middle of a long text and of dragging: both answer a failure,
// and no Xlib call is made on the dead connection (one crashes inside the library).
TEST_F(DesktopTest, ServerLostWhileTypingOrDraggingGivesFailuresNotACrash) {
  std::u16string text;
  for (int i = 0; i < 20000; ++i) text += i % 3 == 0 ? u'\u00e9' : i % 3 == 1 ? u'\u0436' : u'a';
  std::vector<platform::MouseEvent> drag(20000);
  for (std::size_t i = 0; i < drag.size(); ++i) {
    drag[i].type = i == 0                 ? platform::EventType::left_mouse_down
                   : i + 1 == drag.size() ? platform::EventType::left_mouse_up
                                          : platform::EventType::left_mouse_dragged;
    drag[i].location = {static_cast<double>(i % 600), static_cast<double>(i % 400)};
  }
  for (const auto lost_after : {80ms, 200ms}) {
    for (const bool typing : {true, false}) {
      PrivateServer server({});
      ASSERT_FALSE(server.display().empty()) << "could not start Xvfb";
      auto p = platform::x11::X11Platform::create(server.display());
      ASSERT_TRUE(p.has_value()) << p.error();
      ASSERT_TRUE(
          eventually([&] { return (*p)->events().pointer_location().has_value(); }, 2000ms));
      std::thread killer([&] {
        std::this_thread::sleep_for(lost_after);
        server.stop();
      });
      bool ok = false;
      if (typing) {
        platform::KeyEvent k;
        k.down = true;
        k.text = text;
        ok = (*p)->events().post_key_event(k).has_value();
      } else {
        // A drag goes out in one batch and may well be over before the server goes: drag
        // again until one of them meets the loss.
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        do {
          ok = (*p)->events().post_mouse_events(drag).has_value();
        } while (ok && std::chrono::steady_clock::now() < give_up);
      }
      killer.join();
      EXPECT_FALSE(ok) << (typing ? "typing" : "dragging") << " reported success";
      // Later calls fail at once as well.
      platform::KeyEvent k;
      k.down = true;
      k.text = u"x";
      EXPECT_FALSE((*p)->events().post_key_event(k).has_value());
      EXPECT_FALSE((*p)->events().post_mouse_event(drag.back()).has_value());
    }
  }
}

TEST_F(DesktopTest, RunningTapWhoseServerGoesAwayGetsOneDisabledNoticeAndRunsUntilStopped) {
  PrivateServer server({"+extension", "RECORD"});
  ASSERT_FALSE(server.display().empty()) << "could not start Xvfb";
  auto p = platform::x11::X11Platform::create(server.display());
  ASSERT_TRUE(p.has_value()) << p.error();
  std::mutex mutex;
  std::vector<platform::EventType> seen;
  auto tap =
      (*p)->taps().create_event_tap({platform::TapLocation::session, platform::TapMode::listen_only,
                                     platform::mask_of(platform::EventType::key_down)},
                                    [&](const platform::InputEvent& e) {
                                      std::lock_guard lock(mutex);
                                      seen.push_back(e.type);
                                      return platform::TapVerdict::pass;
                                    });
  ASSERT_TRUE(tap.has_value());
  auto stopper = (*tap)->stopper();
  std::atomic<bool> running{false}, returned{false};
  std::thread thread([&] {
    ASSERT_TRUE((*tap)->attach().has_value());
    (*tap)->set_enabled(true);
    running = true;
    (*tap)->run();
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  std::this_thread::sleep_for(100ms);
  server.stop();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !seen.empty();
  }));
  std::this_thread::sleep_for(300ms);  // the notice comes once, and run() goes on
  EXPECT_FALSE(returned.load());
  stopper->stop();
  thread.join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen,
            std::vector<platform::EventType>{platform::EventType::tap_disabled_by_user_input});
}

TEST_F(DesktopTest, ServerWithoutXTestCannotBeUsed) {
  PrivateServer server({"-extension", "XTEST"});
  ASSERT_FALSE(server.display().empty()) << "could not start Xvfb";
  auto p = platform::x11::X11Platform::create(server.display());
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().find("XTEST"), std::string::npos) << p.error();
}

TEST_F(DesktopTest, StartUpSelectionPicksThisDesktopAndSaysWhatWorksUnderWayland) {
  const std::string display = std::getenv("DISPLAY");
  auto sel = platform::select_platform({.display = display});
  ASSERT_TRUE(sel.has_value()) << sel.error();
  EXPECT_EQ(sel->platform->name(), "x11");
  EXPECT_TRUE(sel->note.empty()) << sel->note;
  auto wayland = platform::select_platform({.display = display, .wayland_display = "wayland-0"});
  ASSERT_TRUE(wayland.has_value()) << wayland.error();
  EXPECT_EQ(wayland->platform->name(), "x11");
  EXPECT_NE(wayland->note.find("only X11 windows"), std::string::npos) << wayland->note;
  auto forced = platform::select_platform({.forced = "x11", .display = ":4242"});
  ASSERT_FALSE(forced.has_value());
  EXPECT_NE(forced.error().find(":4242"), std::string::npos) << forced.error();
}

TEST_F(DesktopTest, NoDisplayIsAnErrorNotACrash) {
  auto p = platform::x11::X11Platform::create(":4242");
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().find(":4242"), std::string::npos);
}

TEST_F(DesktopTest, ProtocolErrorsBecomeValues) {
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  Display* d = (*ctx)->conn.get();
  {
    platform::x11::ErrorTrap trap(d);
    XMapWindow(d, 0x7ffffff0);  // no such window
    auto err = trap.sync();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->error_code, BadWindow);
  }
  EXPECT_FALSE(platform::x11::describe_window((*ctx)->conn, 0x7ffffff0).has_value());
  auto none = plat().windows().window_list(WindowListOption::including_window, 0x7ffffff0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // The connection is still usable.
  EXPECT_TRUE(plat().events().pointer_location().has_value());
}

TEST(X11Connections, EveryConnectionIsClosedWhenItsOwnerGoes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  const std::size_t before = platform::x11::Connection::open_count();
  {
    auto p = platform::x11::X11Platform::create("");
    ASSERT_TRUE(p);
    auto& plat = **p;
    platform::Image img;
    plat.capture().capture_rect(plat.displays().main_display(), {0, 0, 10, 10}, img);
    plat.windows().window_list(WindowListOption::all);
    // Another thread's connection goes with the thread.
    std::thread([&] { plat.events().pointer_location(); }).join();
    EXPECT_GT(platform::x11::Connection::open_count(), before);
  }
  EXPECT_EQ(platform::x11::Connection::open_count(), before);
}

}  // namespace
}  // namespace x11test
