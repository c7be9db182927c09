// The action tools acting on a real window of the X11 back end: clicks, drags, key taps and
// typed text arrive at the test target, and a template cut from a real capture is found
// again in a later one.
// gtest first (through the fixture): Xlib's macros would clash with its names.
#include "x11/platform/x11_fixture.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include <opencv2/core.hpp>

#include "support/template_root.h"
#include "templates/template_root.h"
#include "tools/executor.h"

#include "support/png_mat.h"

namespace x11test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The template folder of this test program, under a private temporary folder.
const fs::path& template_folder() { return testsupport::private_template_root("pavro-tools-x11"); }

class ToolsX11Test : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    template_folder();
    // The executor shares the fixture's platform without owning it.
    shared = std::shared_ptr<platform::Platform>(&plat(), [](platform::Platform*) {});
    exec = std::make_unique<tools::ToolExecutor>("x11-session", 1, shared);
    target = start_target();
    const platform::Rect client = client_area(target->window());
    ASSERT_GT(client.width, 0);
    fx = static_cast<int>(client.x);
    fy = static_cast<int>(client.y);
  }
  void TearDown() override {
    exec.reset();
    target.reset();
    X11Test::TearDown();
  }

  Json window_ids() const { return Json{{"hwnd", target->window()}, {"pid", target->pid()}}; }
  tools::ToolResult run(std::string_view tool, Json args) {
    return exec->invoke(tool, std::nullopt, std::move(args));
  }

  std::shared_ptr<platform::Platform> shared;
  std::unique_ptr<tools::ToolExecutor> exec;
  std::unique_ptr<Target> target;
  int fx = 0, fy = 0;  // the top-left corner of the window's client area on the screen
};

TEST_F(ToolsX11Test, ClickLandsOnTheTargetAndAClosedWindowIsRefused) {
  target->clear_log();
  Json args = {{"window", window_ids()}, {"x", fx + 30}, {"y", fy + 40}, {"button", "right"}};
  tools::ToolResult r = run("click", args);
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  ASSERT_TRUE(target->wait_for("button_release"));
  auto press = target->events("button_press");
  ASSERT_EQ(press.size(), 1u);
  EXPECT_EQ(press[0].num("button"), 3);
  EXPECT_EQ(press[0].num("x"), 30);
  EXPECT_EQ(press[0].num("y"), 40);

  // Checked by title: present now, refused for a title no window has.
  args["window"] = {{"title", target->options().title}};
  args["button"] = "left";
  EXPECT_TRUE(run("click", args).success);
  ASSERT_TRUE(target->wait_for("button_release", 2));
  args["window"] = {{"title", "No Such Window"}};
  target->clear_log();
  EXPECT_EQ(run("click", args).error_code, "WINDOW_NOT_FOUND");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(target->events("button_press").empty());
}

TEST_F(ToolsX11Test, DragPressesAtTheStartAndReleasesAtTheEnd) {
  target->clear_log();
  tools::ToolResult r = run("mouse_drag", {{"window", window_ids()},
                                           {"from_x", fx + 20},
                                           {"from_y", fy + 20},
                                           {"points", {{{"x", fx + 70}, {"y", fy + 40}}}},
                                           {"to_x", fx + 120},
                                           {"to_y", fy + 60}});
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  EXPECT_EQ(r.data["point_count"], 1);
  ASSERT_TRUE(target->wait_for("button_release"));
  auto press = target->events("button_press");
  auto release = target->events("button_release");
  ASSERT_EQ(press.size(), 1u);
  ASSERT_EQ(release.size(), 1u);
  EXPECT_EQ(press[0].num("button"), 1);
  EXPECT_EQ(press[0].num("x"), 20);
  EXPECT_EQ(press[0].num("y"), 20);
  EXPECT_EQ(release[0].num("x"), 120);
  EXPECT_EQ(release[0].num("y"), 60);
  // The button is held during the drag: the release reports it in its state.
  EXPECT_NE(release[0].num("state") & Button1Mask, 0);
}

TEST_F(ToolsX11Test, KeyTapWithModifiersAndTypedText) {
  target->clear_log();
  ASSERT_TRUE(run("key_tap", {{"key", "a"}, {"modifiers", {{"shift", true}}}}).success);
  ASSERT_TRUE(run("key_tap", {{"code", "KeyB"}}).success);
  // Text of keys the keymap has: characters typed through borrowed keycodes are the
  // platform layer's own tests.
  ASSERT_TRUE(run("type_text", {{"text", "Hello, World!"}}).success);
  ASSERT_TRUE(run("key_tap", {{"key", "Enter"}}).success);
  ASSERT_TRUE(eventually([&] {
    for (auto& l : target->events("key_release"))
      if (l.get("name") == "Return") return true;
    return false;
  }));
  std::string typed;
  for (auto& l : target->events("key_press")) {
    const std::string name = l.get("name");
    if (name.find("Shift") != std::string::npos || name == "Return") continue;
    typed += l.get("text");
  }
  EXPECT_EQ(typed, "AbHello, World!");
  // The shift of the tap was let go.
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  EXPECT_EQ((*ctx)->poster->modifier_state() & ShiftMask, 0u);
}

TEST_F(ToolsX11Test, PointsBeyondTheProtocolsRangeNeverLand) {
  target->clear_log();
  const auto pointer_before = plat().events().pointer_location();
  // Cut to the protocol's 16 bits, 65536 + x is x again: right on the target.
  const int wrapped = 65536 + fx + 30;
  Json at = {{"window", window_ids()}, {"x", wrapped}, {"y", fy + 40}};
  EXPECT_EQ(run("click", at).error_code, "INVALID_PARAMS");
  EXPECT_EQ(run("mouse_move", at).error_code, "INVALID_PARAMS");
  EXPECT_EQ(run("click", {{"window", window_ids()}, {"x", 40000}, {"y", fy + 40}}).error_code,
            "INVALID_PARAMS");
  EXPECT_EQ(run("mouse_drag", {{"window", window_ids()},
                               {"from_x", fx + 20},
                               {"from_y", fy + 20},
                               {"to_x", wrapped},
                               {"to_y", fy + 40}})
                .error_code,
            "INVALID_PARAMS");

  // The back end refuses such a position itself, whoever asks for it.
  using platform::EventType;
  const platform::Point far{static_cast<double>(wrapped), static_cast<double>(fy + 40)};
  EXPECT_FALSE(plat().events().post_mouse_event({.type = EventType::mouse_moved, .location = far}));
  const std::array<platform::MouseEvent, 2> click{
      platform::MouseEvent{.type = EventType::left_mouse_down, .location = far},
      platform::MouseEvent{.type = EventType::left_mouse_up, .location = far}};
  EXPECT_FALSE(plat().events().post_mouse_events(click));

  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(target->events("button_press").empty());
  EXPECT_TRUE(target->events("button_release").empty());
  EXPECT_EQ(plat().events().pointer_location(), pointer_before);
}

TEST_F(ToolsX11Test, AMissingProcessIsNotFocusedAndUntypeableTextIsNotTyped) {
  // A process id that no process has: a child that has ended and been reaped.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  for (int pid : {static_cast<int>(child), 0}) {
    tools::ToolResult r = run("focus_window", {{"window", {{"pid", pid}}}});
    EXPECT_EQ(r.error_code, "ACTIVATE_FAILED") << pid;
  }

  target->clear_log();
  for (const char* text : {"ring\a", "esc\x1b", "del\x7f"})
    EXPECT_EQ(run("type_text", {{"text", text}}).error_code, "INVALID_ARGUMENT") << text;
  // The back end refuses a text with a character that has no key, typing none of it.
  EXPECT_FALSE(plat().events().post_key_event({.keycode = 0, .down = true, .text = u"ab\a"}));
  ASSERT_TRUE(run("type_text", {{"text", "ok"}}).success);
  ASSERT_TRUE(eventually([&] { return target->events("key_release").size() >= 2; }));
  std::string typed;
  for (auto& l : target->events("key_press")) typed += l.get("text");
  EXPECT_EQ(typed, "ok");
}

TEST_F(ToolsX11Test, ReadScreenLooksUpAWindowNamedByItsTitle) {
  tools::WindowGuardSpec named;
  named.title = target->options().title;
  exec->window_guard = named;
  tools::ToolResult r = run("read_screen", Json::object());
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  EXPECT_EQ(r.data["target_hwnd"], target->window());
  // The region is the window as listed: its frame around the client area.
  auto entry = entry_of(target->window());
  ASSERT_TRUE(entry);
  const platform::Rect b = bounds_of(*entry);
  EXPECT_EQ(r.data["region"]["x"], static_cast<int>(b.x));
  EXPECT_EQ(r.data["region"]["y"], static_cast<int>(b.y));
  EXPECT_LE(r.data["region"]["x"].get<int>(), fx);
  EXPECT_LE(r.data["region"]["y"].get<int>(), fy);
  EXPECT_EQ(r.data["region"]["width"], r.data["window_rect"]["w"]);

  named.title = "No Such Window";
  exec->window_guard = named;
  EXPECT_EQ(run("read_screen", Json::object()).error_code, "WINDOW_NOT_FOUND");
}

TEST_F(ToolsX11Test, TemplateCutFromACaptureIsFoundAndClickedInTheNextOne) {
  tools::WindowGuardSpec window;
  window.hwnd = target->window();
  window.pid = static_cast<std::uint32_t>(target->pid());
  exec->window_guard = window;

  // The first capture once the window shows its drawing (the compositor may lag behind).
  tools::ToolResult shot;
  cv::Mat pixels;
  ASSERT_TRUE(eventually([&] {
    tools::ToolExecutor fresh("x11-session", 1, shared);  // a new capture cache each time
    fresh.window_guard = window;
    shot = fresh.invoke("read_screen", std::nullopt, {{"mode", "window"}});
    if (!shot.success) return false;
    pixels = pavro_test::read_png(shot.data["image_ref"].get<std::string>());
    cv::Scalar mean, dev;
    if (!pixels.empty()) cv::meanStdDev(pixels, mean, dev);
    return !pixels.empty() && dev[1] > 20;
  })) << shot.error_code.value_or("");
  const std::string image = shot.data["image_ref"];
  ASSERT_EQ(pixels.cols, shot.data["width"].get<int>());

  // Around the window's centre: four quadrant colours and the magenta square.
  const int cx = pixels.cols / 2, cy = pixels.rows / 2;
  tools::ToolResult tpl =
      run("capture_template", {{"rect", {{"x", cx - 40}, {"y", cy - 30}, {"w", 80}, {"h", 60}}},
                               {"image_ref", image},
                               {"name", "centre"}});
  ASSERT_TRUE(tpl.success) << tpl.error_code.value_or("");

  std::this_thread::sleep_for(350ms);  // past the capture cache
  tools::ToolResult again = run("read_screen", {{"mode", "window"}});
  ASSERT_TRUE(again.success);
  EXPECT_FALSE(again.data["dedup_hit"]);
  tools::ToolResult found = run("locate_target", {{"image_ref", again.data["image_ref"]},
                                                  {"template_id", tpl.data["template_ref"]},
                                                  {"threshold", 0.9},
                                                  {"color_gate", {{"enabled", true}}}});
  ASSERT_TRUE(found.success) << found.error_code.value_or("") << found.data.dump();
  EXPECT_EQ(found.data["x"], cx);
  EXPECT_EQ(found.data["y"], cy);
  EXPECT_EQ(found.data["diagnostics"]["color_gate"]["reason"], "ok");

  // The located point, moved to the screen, is where the click arrives (the capture holds
  // the window's frame around its client area).
  target->clear_log();
  const int sx = again.data["region"]["x"].get<int>() + cx,
            sy = again.data["region"]["y"].get<int>() + cy;
  exec->window_guard.reset();
  ASSERT_TRUE(run("click", {{"window", window_ids()}, {"x", sx}, {"y", sy}}).success);
  ASSERT_TRUE(target->wait_for("button_press"));
  auto press = target->events("button_press");
  EXPECT_EQ(press[0].num("x"), sx - fx);
  EXPECT_EQ(press[0].num("y"), sy - fy);
}

}  // namespace
}  // namespace x11test
