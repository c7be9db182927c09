// The simulated desktop's displays, window list, frame buffer, activation, permissions and
// system tools.
#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

SimWindow win(WindowNumber n, Pid pid, const char* owner, Rect frame,
              Color color = bgra(200, 200, 200)) {
  SimWindow w;
  w.number = n;
  w.pid = pid;
  w.owner = owner;
  w.title = std::string(owner) + " window";
  w.frame = frame;
  w.color = color;
  return w;
}

std::vector<std::int64_t> numbers(const Array& list) {
  std::vector<std::int64_t> out;
  for (const auto& e : list) {
    const auto* d = e.as_dictionary();
    const Value* n = d ? d->find(window_keys::number) : nullptr;
    out.push_back(n && n->to_i64() ? *n->to_i64() : -1);
  }
  return out;
}

Color at(const Image& img, std::size_t x, std::size_t y) {
  const std::uint8_t* p = img.pixel(x, y);
  return Color{p[0], p[1], p[2], p[3]};
}

TEST(SimDisplays, DefaultIsOneFullHdDisplay) {
  SimPlatform sim;
  Displays& d = sim.displays();
  ASSERT_EQ(d.active_displays(), std::vector<DisplayId>{1});
  EXPECT_EQ(d.main_display(), 1u);
  EXPECT_EQ(d.display_bounds(1), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(d.display_mode(1), (DisplayMode{1920, 1920}));
  EXPECT_EQ(d.display_bounds(99), Rect{});
  EXPECT_FALSE(d.display_mode(99));
}

TEST(SimDisplays, ScriptedLayoutsModesAndFailures) {
  SimPlatform sim;
  sim.set_displays(
      {SimDisplay{5, {-1440, 0, 1440, 900}, 2.0}, SimDisplay{3, {0, 0, 1920, 1080}, 1.0},
       SimDisplay{9, {1920, 0, 800, 600}, 1.0, DisplayMode{0, 800}},
       SimDisplay{11, {2720, 0, 800, 600}, 1.0, std::nullopt, false}},
      3);
  Displays& d = sim.displays();
  EXPECT_EQ(d.active_displays(), (std::vector<DisplayId>{5, 3, 9, 11}));
  EXPECT_EQ(d.main_display(), 3u);
  EXPECT_EQ(d.display_mode(5), (DisplayMode{1440, 2880}));  // HiDPI
  EXPECT_EQ(d.display_mode(9), (DisplayMode{0, 800}));      // scripted odd mode
  EXPECT_FALSE(d.display_mode(11));                         // unreadable mode

  sim.fail_call(Call::active_displays, 2);  // the second call from now fails
  EXPECT_TRUE(d.active_displays());
  EXPECT_FALSE(d.active_displays());
  EXPECT_TRUE(d.active_displays());
  sim.set_displays({}, 3);
  EXPECT_EQ(d.active_displays(), std::vector<DisplayId>{});  // an empty list is not a failure
}

TEST(SimWindows, ListsFollowTheStackAndTheOption) {
  SimPlatform sim;
  sim.add_window(win(1, 10, "Back", {0, 0, 100, 100}));
  sim.add_window(win(2, 20, "Front", {50, 50, 100, 100}));
  sim.add_window_back(win(3, 30, "Hidden", {0, 0, 10, 10}));
  sim.update_window(3, [](SimWindow& w) { w.minimized = true; });
  WindowList& wl = sim.windows();

  EXPECT_EQ(numbers(*wl.window_list(WindowListOption::on_screen_only)),
            (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(numbers(*wl.window_list(WindowListOption::all)), (std::vector<std::int64_t>{2, 1, 3}));
  const auto one = wl.window_list(WindowListOption::including_window, 3);
  ASSERT_EQ(numbers(*one), std::vector<std::int64_t>{3});
  EXPECT_FALSE(*one->front().as_dictionary()->find(window_keys::is_onscreen)->as_boolean());
  EXPECT_TRUE(wl.window_list(WindowListOption::including_window, 77)->empty());

  ASSERT_TRUE(sim.raise_window(1));
  EXPECT_EQ(numbers(*wl.window_list(WindowListOption::on_screen_only)),
            (std::vector<std::int64_t>{1, 2}));
  ASSERT_TRUE(sim.remove_window(1));
  EXPECT_EQ(numbers(*wl.window_list(WindowListOption::on_screen_only)),
            (std::vector<std::int64_t>{2}));

  sim.fail_call(Call::window_list);
  EXPECT_FALSE(wl.window_list(WindowListOption::on_screen_only));
}

TEST(SimWindows, MalformedEntriesAppearAsScripted) {
  SimPlatform sim;
  SimWindow w = win(4, 40, "Odd", {0, 0, 100, 100});
  Dictionary odd = make_window_entry(4, 40, "Odd", "", {0, 0, 100, 100});
  odd.set(std::string(window_keys::bounds), Value(Dictionary{{"X", Value(0.5)}, {"Y", Value(0)}}));
  w.entry = Value(std::move(odd));
  sim.add_window(std::move(w));
  sim.add_raw_entry(Value("not a dictionary"));
  sim.add_raw_entry(Value(Dictionary{{std::string(window_keys::number), Value(4)}}));

  const Array list = *sim.windows().window_list(WindowListOption::on_screen_only);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].type(), ValueType::string);
  const Dictionary* bounds = list[2].as_dictionary()->find(window_keys::bounds)->as_dictionary();
  EXPECT_FALSE(bounds->find(window_keys::x)->to_i64());
  EXPECT_EQ(bounds->find(window_keys::height), nullptr);
  // A raw entry whose number reads as the window's is listed for that window too.
  EXPECT_EQ(sim.windows().window_list(WindowListOption::including_window, 4)->size(), 2u);
}

TEST(SimCapture, RendersDesktopAndWindowsBackToFront) {
  SimPlatform sim;
  const Color desk = bgra(1, 2, 3), red = bgra(255, 0, 0), blue = bgra(0, 0, 255);
  sim.set_desktop_color(desk);
  sim.add_window(win(1, 10, "Red", {10, 10, 20, 20}, red));
  sim.add_window(win(2, 20, "Blue", {20, 20, 20, 20}, blue));
  Image img;
  ASSERT_TRUE(sim.capture().capture_rect(1, {0, 0, 50, 50}, img));
  ASSERT_EQ(img.width, 50u);
  ASSERT_EQ(img.height, 50u);
  ASSERT_GE(img.bytes_per_row, 200u);
  EXPECT_EQ(at(img, 5, 5), desk);
  EXPECT_EQ(at(img, 15, 15), red);
  EXPECT_EQ(at(img, 25, 25), blue);  // the front window covers the back one
  EXPECT_EQ(at(img, 39, 39), blue);
  EXPECT_EQ(at(img, 40, 40), desk);  // right and bottom edges are outside

  sim.update_window(2, [](SimWindow& w) { w.minimized = true; });
  ASSERT_TRUE(sim.capture().capture_rect(1, {20, 20, 10, 10}, img));
  EXPECT_EQ(at(img, 5, 5), red);  // a minimised window is not drawn; offsets are rect-relative
}

TEST(SimCapture, HiDpiContentAndClipping) {
  SimPlatform sim;
  sim.set_displays({SimDisplay{1, {0, 0, 100, 100}, 2.0}}, 1);
  SimWindow w = win(1, 10, "Pic", {10, 10, 20, 20});
  Image content;
  content.width = 2;
  content.height = 1;
  content.bytes_per_row = 8;
  content.data = {9, 8, 7, 255, 6, 5, 4, 255};
  w.content = content;
  sim.add_window(std::move(w));

  Image img;
  ASSERT_TRUE(sim.capture().capture_rect(1, {10, 10, 5, 5}, img));
  EXPECT_EQ(img.width, 10u);  // 5 points at scale 2
  EXPECT_EQ(img.height, 10u);
  EXPECT_EQ(at(img, 0, 0), (Color{9, 8, 7, 255}));  // content drawn pixel for pixel
  EXPECT_EQ(at(img, 1, 0), (Color{6, 5, 4, 255}));
  EXPECT_EQ(at(img, 2, 0), bgra(200, 200, 200));  // then the window's colour

  ASSERT_TRUE(sim.capture().capture_rect(1, {90, 90, 50, 50}, img));
  EXPECT_EQ(img.width, 20u);  // clipped to the display
  EXPECT_FALSE(sim.capture().capture_rect(1, {200, 200, 5, 5}, img));
  EXPECT_FALSE(sim.capture().capture_rect(42, {0, 0, 5, 5}, img));
}

TEST(SimCapture, PermissionScriptAndFailure) {
  SimPlatform sim;
  Image img;
  sim.set_permission(Permission::screen_recording, false);
  ASSERT_TRUE(sim.capture().capture_rect(1, {0, 0, 4, 4}, img));
  EXPECT_EQ(img.width, 4u);
  EXPECT_TRUE(img.data.empty());  // the system hands out no pixels
  sim.set_permission(Permission::screen_recording, true);

  Image odd;
  odd.width = 3;
  odd.height = 2;
  odd.bytes_per_row = 8;  // fewer than 4 * width
  sim.script_capture(odd);
  ASSERT_TRUE(sim.capture().capture_rect(1, {0, 0, 4, 4}, img));
  EXPECT_EQ(img.bytes_per_row, 8u);
  ASSERT_TRUE(sim.capture().capture_rect(1, {0, 0, 4, 4}, img));
  EXPECT_EQ(img.width, 4u);  // the script is used once

  sim.fail_call(Call::capture);
  EXPECT_EQ(sim.capture().capture_rect(1, {0, 0, 4, 4}, img).error(), CaptureError::no_image);
}

TEST(SimActivation, ActivatingBringsTheApplicationToTheFront) {
  SimPlatform sim;
  sim.add_window(win(1, 10, "A", {0, 0, 10, 10}));
  sim.add_window(win(2, 20, "B", {0, 0, 10, 10}));
  sim.add_window_back(win(3, 10, "A", {0, 0, 10, 10}));
  ASSERT_TRUE(sim.activation().activate_application(10));
  EXPECT_EQ(numbers(*sim.windows().window_list(WindowListOption::on_screen_only)),
            (std::vector<std::int64_t>{1, 3, 2}));
  EXPECT_EQ(sim.frontmost_pid(), 10);
  EXPECT_EQ(sim.activation().activate_application(99).error(), ActivationError::no_application);

  sim.script_activation(20, std::unexpected(ActivationError::refused));
  EXPECT_EQ(sim.activation().activate_application(20).error(), ActivationError::refused);
  EXPECT_EQ(sim.frontmost_pid(), 10);
  EXPECT_EQ(sim.activation_log(),
            (std::vector<std::string>{"activate 10", "activate 99", "activate 20"}));
}

TEST(SimActivation, AccessibilityUnminimisesAndRaises) {
  SimPlatform sim;
  sim.add_window(win(1, 10, "A", {0, 0, 10, 10}));
  sim.add_window(win(2, 20, "B", {0, 0, 10, 10}));
  sim.update_window(1, [](SimWindow& w) { w.minimized = true; });
  Activation& a = sim.activation();

  const auto app = a.ax_application(10);
  ASSERT_TRUE(app);
  ASSERT_TRUE(a.ax_set_frontmost(*app, true));
  const auto windows = a.ax_windows(*app);
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->elements.size(), 1u);
  const AxElement w1 = *windows->elements[0];
  EXPECT_EQ(w1, (AxElement{10, 1}));
  ASSERT_TRUE(a.ax_set_minimized(w1, false));
  ASSERT_TRUE(a.ax_raise(w1));
  EXPECT_TRUE(sim.window(1)->on_screen());
  EXPECT_EQ(numbers(*sim.windows().window_list(WindowListOption::on_screen_only)).front(), 1);
  EXPECT_EQ(a.ax_raise(AxElement{20, 1}).error(), AxError::invalid_element);  // not its window
  EXPECT_FALSE(a.ax_application(0));

  EXPECT_EQ(sim.activation_log(),
            (std::vector<std::string>{"ax_application 10", "frontmost 10 1", "windows 10",
                                      "minimized 10/1 0", "raise 10/1", "raise 20/1",
                                      "ax_application 0"}));
}

TEST(SimActivation, AccessibilityNeedsThePermissionAndCanBeScripted) {
  SimPlatform sim;
  sim.add_window(win(1, 10, "A", {0, 0, 10, 10}));
  sim.set_permission(Permission::accessibility, false);
  Activation& a = sim.activation();
  EXPECT_EQ(a.ax_set_frontmost({10, 0}, true).error(), AxError::not_trusted);
  EXPECT_EQ(a.ax_windows({10, 0}).error(), AxError::not_trusted);
  EXPECT_TRUE(a.activate_application(10));  // activation itself needs no permission

  sim.set_permission(Permission::accessibility, true);
  sim.script_ax_windows(10, AxWindows{false, {}});
  EXPECT_FALSE(a.ax_windows({10, 0})->is_list);
  sim.script_ax_windows(10, AxWindows{true, {std::nullopt, AxElement{10, 1}}});
  EXPECT_EQ(a.ax_windows({10, 0})->elements.size(), 2u);
  sim.fail_call(Call::ax_set_frontmost);
  EXPECT_EQ(a.ax_set_frontmost({10, 0}, true).error(), AxError::cannot_complete);
}

TEST(SimPermissions, RequestsGrantOnlyWhenScripted) {
  SimPlatform sim;
  Permissions& p = sim.permissions();
  EXPECT_TRUE(p.check(Permission::input_monitoring));  // granted by default
  sim.set_permission(Permission::input_monitoring, false);
  EXPECT_FALSE(p.check(Permission::input_monitoring));
  EXPECT_FALSE(p.request(Permission::input_monitoring));
  sim.set_request_grants(Permission::input_monitoring, true);
  EXPECT_TRUE(p.request(Permission::input_monitoring));
  EXPECT_TRUE(p.check(Permission::input_monitoring));
  EXPECT_EQ(sim.request_count(Permission::input_monitoring), 2u);
  EXPECT_EQ(sim.request_count(Permission::accessibility), 0u);
}

TEST(SimTools, RecordsArgvAndAnswersScriptedOutput) {
  SimPlatform sim;
  SystemTools& t = sim.tools();
  const std::vector<std::string> fn = {"read", "-g", "com.apple.keyboard.fnState"};
  ProcessResult one;
  one.exit_code = 0;
  one.out = "1\n";
  sim.script_defaults(fn, one);
  EXPECT_EQ(t.read_defaults(fn, 2s)->out, "1\n");
  const auto missing = t.read_defaults({"read", "-g", "AppleLocale"}, 2s);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->success());
  EXPECT_FALSE(missing->err.empty());

  ASSERT_TRUE(t.open("https://example.com/a b;rm -rf", 1s));
  sim.fail_call(Call::open, 1, 1, "Permission denied");
  EXPECT_EQ(t.open("/tmp/x").error(), "Permission denied");

  const auto calls = sim.tool_calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].tool, "defaults");
  EXPECT_EQ(calls[0].args, fn);
  EXPECT_EQ(calls[0].delay_or_limit, 2s);
  EXPECT_EQ(calls[2].tool, "open");
  EXPECT_EQ(calls[2].args,
            std::vector<std::string>{"https://example.com/a b;rm -rf"});  // one argument, as given
  EXPECT_EQ(calls[2].delay_or_limit, 1s);
}

TEST(SimPlatformReport, EveryFacilityIsAvailable) {
  SimPlatform sim;
  const CapabilityReport r = sim.capabilities();
  EXPECT_EQ(r.backend, "sim");
  for (Facility f : all_facilities) EXPECT_TRUE(r.available(f)) << to_string(f);
  EXPECT_NE(r.describe().find("capture: yes"), std::string::npos);
}

}  // namespace
}  // namespace platform::sim
