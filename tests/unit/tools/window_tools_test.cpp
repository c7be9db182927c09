// "focus_window" and "read_screen" on the simulated desktop.
#include <gtest/gtest.h>

#include "tools/builtins/read_screen.h"
#include "tools_fixture.h"

namespace {

using namespace tools_test;
using platform::Permission;
using platform::sim::Call;
using platform::sim::SimDisplay;
using platform::sim::SimWindow;
using tools::ToolResult;

class FocusWindowTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    sim->add_window(SimWindow{.number = 11,
                              .pid = 42,
                              .owner = "Editor",
                              .title = "notes",
                              .frame = {100, 100, 400, 300}});
    sim->add_window(SimWindow{
        .number = 12, .pid = 43, .owner = "Terminal", .title = "bash", .frame = {0, 0, 200, 100}});
  }
  ToolResult focus(Json args) {
    return executor().invoke("focus_window", std::nullopt, std::move(args));
  }
};

TEST_F(FocusWindowTest, IdentityChecks) {
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "INVALID_WINDOW_SPEC"},
      {{{"window", "Editor"}}, "INVALID_WINDOW_SPEC"},
      {{{"window", {{"hwnd", 5}}}}, "MISSING_PID"},
      {{{"window", {{"hwnd", 5}, {"pid", "42"}}}}, "MISSING_PID"},
      {{{"window", {{"title", "notes"}}}}, "WINDOW_MISSING_INFO"},
      {{{"window", {{"class", "X"}}}}, "WINDOW_MISSING_INFO"},
      {{{"window", {{"exe", ""}}}}, "WINDOW_MISSING_INFO"},
      {{{"window", Json::object()}}, "WINDOW_MISSING_INFO"},
      {{{"window", {{"exe", " "}}}},
       "WINDOW_NOT_FOUND"},  // passes the identity check; the guard finds nothing
  };
  for (const auto& [args, code] : cases) {
    ToolResult r = focus(args);
    EXPECT_EQ(r.error_code, code) << args;
    EXPECT_EQ(r.data, Json::object());
  }
  EXPECT_TRUE(sim->activation_log().empty());
}

TEST_F(FocusWindowTest, AnswersTheWindowTheGuardResolved) {
  ToolResult r = focus({{"window", {{"hwnd", 999}, {"pid", 42}}}});
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  EXPECT_EQ(r.data, (Json{{"hwnd", 11}, {"pid", 42}, {"status", "focused"}}));
  EXPECT_EQ(sim->frontmost_pid(), 42);

  r = focus({{"window", {{"exe", "Terminal"}}}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data["hwnd"], 12);

  sim->add_application(77);  // a process without windows
  r = focus({{"window", {{"pid", 77}}}});
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  EXPECT_EQ(r.data, (Json{{"hwnd", 0}, {"pid", 77}, {"status", "focused"}}));

  // A process without windows cannot be made frontmost without accessibility.
  sim->set_permission(Permission::accessibility, false);
  EXPECT_EQ(focus({{"window", {{"pid", 77}}}}).error_code, "ACTIVATE_FAILED");
}

TEST_F(FocusWindowTest, AProcessThatDoesNotExistIsNotFocused) {
  // No window resolves, and no process has the pid to activate in its place.
  const Json cases[] = {
      {{"pid", 999999}},
      {{"pid", 0}},
      {{"exe", "Nothing"}, {"pid", 999999}},
      {{"hwnd", 11}, {"pid", 0}},  // the window number alone is never trusted
  };
  const platform::Pid front = sim->frontmost_pid();
  for (const Json& window : cases) {
    ToolResult r = focus({{"window", window}});
    EXPECT_FALSE(r.success) << window;
    EXPECT_EQ(r.error_code, "ACTIVATE_FAILED") << window;
    EXPECT_EQ(r.data, Json::object());
  }
  EXPECT_EQ(sim->frontmost_pid(), front);
}

// The screen reader with a clock the test steps.
class ReadScreenTest : public ToolsTest {
 protected:
  ReadScreenTest() : ToolsTest(SimClock::Mode::manual) {}
  void SetUp() override {
    ToolsTest::SetUp();
    sim->set_displays({SimDisplay{.id = 1, .bounds = {0, 0, 1440, 900}}}, 1);
    sim->add_window(SimWindow{.number = 11,
                              .pid = 42,
                              .owner = "Editor",
                              .title = "notes",
                              .frame = {100, 200, 800, 600}});
    sim->add_window_back(SimWindow{
        .number = 13, .pid = 44, .owner = "Wide", .title = "w", .frame = {1200, 700, 400, 300}});
    exec.window_guard = guard(11, 42);
  }
  static tools::WindowGuardSpec guard(std::uint64_t hwnd, std::optional<std::uint32_t> pid) {
    tools::WindowGuardSpec g;
    g.hwnd = hwnd;
    g.pid = pid;
    return g;
  }
  ToolResult read(Json args) { return exec.invoke("read_screen", std::nullopt, std::move(args)); }

  tools::ToolExecutor exec{"s", 1, sim};
};

TEST_F(ReadScreenTest, WindowCapture) {
  ToolResult r = read(Json::object());
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  const Json& d = r.data;
  EXPECT_TRUE(fs::exists(d["image_ref"].get<std::string>()));
  EXPECT_EQ(fs::path(d["image_ref"].get<std::string>()).parent_path(), captures());
  Json expected = {{"capture_hwnd", 11},
                   {"capture_mode", "window"},
                   {"capture_region_screen", nullptr},
                   {"capture_window_rect", nullptr},
                   {"crop_region", nullptr},
                   {"dedup_hit", false},
                   {"desktop_bounds", nullptr},
                   {"height", 600},
                   {"image_ref", d["image_ref"]},
                   {"mode", "window"},
                   {"quality_hint", "normal"},
                   {"region", {{"x", 100}, {"y", 200}, {"width", 800}, {"height", 600}}},
                   {"target_hwnd", 11},
                   {"target_window_rect", nullptr},
                   {"width", 800},
                   {"window_ctx_hash", "11-42"},
                   {"window_rect", {{"x", 100}, {"y", 200}, {"w", 800}, {"h", 600}}}};
  EXPECT_EQ(d, expected);

  r = read({{"mode", "Window"}, {"region", {{"x", 10}, {"y", 20}, {"w", 30}, {"h", 40}}}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data["mode"], "Window");
  EXPECT_EQ(r.data["capture_mode"], "Window");
  EXPECT_EQ(r.data["region"], (Json{{"x", 110}, {"y", 220}, {"width", 30}, {"height", 40}}));
}

TEST_F(ReadScreenTest, DesktopCaptureIsClippedToWindowAndDisplay) {
  ToolResult r =
      read({{"mode", "fullscreen"}, {"region", {{"x", 700}, {"y", 0}, {"w", 300}, {"h", 50}}}});
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  const Json& d = r.data;
  EXPECT_EQ(d["mode"], "fullscreen");
  EXPECT_EQ(d["capture_mode"], "desktop");
  EXPECT_EQ(d["capture_hwnd"], 0);
  EXPECT_EQ(d["target_hwnd"], 11);
  EXPECT_EQ(d["window_rect"], (Json{{"x", 100}, {"y", 200}, {"w", 800}, {"h", 600}}));
  EXPECT_EQ(d["target_window_rect"], d["window_rect"]);
  EXPECT_EQ(d["desktop_bounds"], (Json{{"x", 0}, {"y", 0}, {"w", 1440}, {"h", 900}}));
  EXPECT_EQ(d["capture_window_rect"], d["desktop_bounds"]);
  // The region hangs over the window's right edge: cut at x = 900.
  EXPECT_EQ(d["capture_region_screen"], (Json{{"x", 800}, {"y", 200}, {"w", 100}, {"h", 50}}));
  EXPECT_EQ(d["crop_region"], d["capture_region_screen"]);
  EXPECT_EQ(d["region"], (Json{{"x", 800}, {"y", 200}, {"width", 100}, {"height", 50}}));

  // The same region in window mode does not fit the window.
  EXPECT_EQ(read({{"region", {{"x", 700}, {"y", 0}, {"w", 300}, {"h", 50}}}}).error_code,
            "REGION_OOB");

  // A window partly off the main display: only the part on it.
  exec.window_guard = guard(13, 44);
  r = read({{"mode", "desktop"}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data["capture_region_screen"],
            (Json{{"x", 1200}, {"y", 700}, {"w", 240}, {"h", 200}}));
  sim->update_window(13, [](SimWindow& w) { w.frame = {2000, 0, 100, 100}; });
  EXPECT_EQ(read({{"mode", "desktop"}}).error_code, "REGION_OOB");
}

TEST_F(ReadScreenTest, ArgumentAndContextErrors) {
  const std::pair<Json, std::string> cases[] = {
      {{{"region", Json::object()}}, "REGION_OOB"},
      {{{"mode", "desktop"}, {"region", Json::object()}}, "REGION_OOB"},
      {{{"mode", "desktop"}, {"region", {{"x", -1}, {"y", 0}, {"w", 5}, {"h", 5}}}}, "REGION_OOB"},
      {{{"mode", "desktop"}, {"region", {{"x", 900}, {"y", 0}, {"w", 5}, {"h", 5}}}}, "REGION_OOB"},
  };
  for (const auto& [args, code] : cases) EXPECT_EQ(read(args).error_code, code) << args;

  // A fractional member reads as 0; a region that is not an object is no region.
  ToolResult r = read({{"region", {{"x", 10.5}, {"y", 0}, {"w", 5}, {"h", 5}}}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data["region"]["x"], 100);
  for (const Json& region : {Json::array({1, 2, 3, 4}), Json(nullptr)}) {
    r = read({{"region", region}});
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.data["width"], 800);
  }

  exec.window_guard.reset();
  EXPECT_EQ(read(Json::object()).error_code, "MISSING_WINDOW_CONTEXT");
  EXPECT_EQ(read({{"mode", "desktop"}}).error_code, "MISSING_WINDOW_CONTEXT");

  sim->set_permission(Permission::screen_recording, false);
  exec.window_guard = guard(11, 42);
  clock->advance(std::chrono::seconds(1));  // past the cached capture
  EXPECT_EQ(read(Json::object()).error_code, "CAPTURE_PERMISSION_DENIED");
  sim->set_permission(Permission::screen_recording, true);
  sim->fail_call(Call::window_list);
  EXPECT_EQ(read(Json::object()).error_code, "WINDOW_RECT_UNAVAILABLE");
}

TEST_F(ReadScreenTest, SameReadWithin300msAnswersTheCachedCapture) {
  ToolResult first = read(Json::object());
  ASSERT_TRUE(first.success);
  const std::size_t captures = sim->call_count(Call::capture);

  clock->advance(std::chrono::milliseconds(300));
  ToolResult again = read(Json::object());
  ASSERT_TRUE(again.success);
  EXPECT_TRUE(again.data["dedup_hit"]);
  EXPECT_EQ(again.data["quality_hint"], "unchanged");
  EXPECT_EQ(again.data["image_ref"], first.data["image_ref"]);
  EXPECT_EQ(again.data["region"], first.data["region"]);
  EXPECT_EQ(sim->call_count(Call::capture), captures);

  // The window moved: the hit answers the window's new rectangle with the old capture.
  sim->update_window(11, [](SimWindow& w) { w.frame.x = 150; });
  again = read(Json::object());
  EXPECT_TRUE(again.data["dedup_hit"]);
  EXPECT_EQ(again.data["window_rect"]["x"], 150);

  clock->advance(std::chrono::milliseconds(1));  // 301 ms after the capture
  ToolResult fresh = read(Json::object());
  ASSERT_TRUE(fresh.success);
  EXPECT_FALSE(fresh.data["dedup_hit"]);
  EXPECT_EQ(fresh.data["quality_hint"], "normal");
  EXPECT_GT(sim->call_count(Call::capture), captures);

  // Another executor has a cache of its own.
  tools::ToolExecutor other("s", 2, sim);
  other.window_guard = exec.window_guard;
  EXPECT_FALSE(other.invoke("read_screen", std::nullopt, Json::object()).data["dedup_hit"]);
}

TEST_F(ReadScreenTest, AWindowReadNeverAnswersADesktopRead) {
  // Region (0, 0) of a window at the display's origin is the same crop in both modes.
  sim->update_window(11, [](SimWindow& w) { w.frame = {0, 0, 800, 600}; });
  const Json region = {{"x", 0}, {"y", 0}, {"w", 50}, {"h", 40}};
  ToolResult window = read({{"region", region}});
  ToolResult desktop = read({{"mode", "desktop"}, {"region", region}});
  ASSERT_TRUE(window.success);
  ASSERT_TRUE(desktop.success);
  EXPECT_FALSE(desktop.data["dedup_hit"]);
  EXPECT_EQ(desktop.data["capture_hwnd"], 0);
  EXPECT_TRUE(read({{"mode", "fullscreen"}, {"region", region}}).data["dedup_hit"]);
  EXPECT_TRUE(read({{"mode", "other"}, {"region", region}})
                  .data["dedup_hit"]);  // unknown modes read the window

  using tools::builtins::read_screen_cache_key;
  EXPECT_EQ(read_screen_cache_key(guard(11, 42), false, std::nullopt), "11-42-window-full-dpi1");
  EXPECT_EQ(
      read_screen_cache_key(guard(11, std::nullopt), true, pavro::config::CaptureRect{1, 2, 3, 4}),
      "11-0-desktop-1-2-3-4-dpi1");
}

TEST_F(ReadScreenTest, GuardWithoutWindowNumberCapturesTheMainDisplay) {
  exec.window_guard = tools::WindowGuardSpec{};
  ToolResult r = read(Json::object());
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data["window_ctx_hash"], "0-0");
  EXPECT_EQ(r.data["target_hwnd"], 0);
  EXPECT_EQ(r.data["window_rect"], (Json{{"x", 0}, {"y", 0}, {"w", 1440}, {"h", 900}}));
}

TEST_F(ReadScreenTest, AWindowNamedByProgramOrTitleIsLookedUpOrRefused) {
  const auto named = [](const char* exe, std::optional<std::string> title) {
    tools::WindowGuardSpec g;
    g.exe = exe;
    g.title = std::move(title);
    return g;
  };
  for (const auto& g : {named("Editor", std::nullopt), named("", "notes")}) {
    exec.window_guard = g;
    ToolResult r = read(Json::object());
    ASSERT_TRUE(r.success) << r.error_code.value_or("");
    EXPECT_EQ(r.data["target_hwnd"], 11);
    EXPECT_EQ(r.data["window_ctx_hash"], "11-42");
    EXPECT_EQ(r.data["region"], (Json{{"x", 100}, {"y", 200}, {"width", 800}, {"height", 600}}));
  }

  // Never the whole screen in place of a window that is not there.
  const auto files = [&] { return std::distance(fs::directory_iterator(captures()), {}); };
  const auto before = files();
  for (const char* mode : {"window", "desktop"}) {
    exec.window_guard = named("Nothing", std::nullopt);
    ToolResult r = read({{"mode", mode}});
    EXPECT_EQ(r.error_code, "WINDOW_NOT_FOUND") << mode;
    EXPECT_EQ(r.data, Json::object());
  }
  EXPECT_EQ(files(), before);
}

}  // namespace

namespace {

// A region member beyond the signed 32-bit range is refused, never cut to its low bits:
// x = 2^32 + 10 would capture the part of the window at x = 10.
TEST_F(ReadScreenTest, RegionMembersBeyondThirtyTwoBitsAreRefused) {
  const std::int64_t wrapped = (std::int64_t{1} << 32) + 10;
  for (const char* key : {"x", "y", "w", "h"}) {
    for (const char* mode : {"window", "fullscreen"}) {
      Json region = {{"x", 10}, {"y", 10}, {"w", 20}, {"h", 20}};
      region[key] = key[0] == 'y' ? -wrapped : wrapped;
      ToolResult r = read({{"mode", mode}, {"region", region}});
      EXPECT_EQ(r.error_code, "INVALID_PARAMS") << key << " " << mode;
      EXPECT_EQ(r.message.rfind(std::string("region.") + key + ": must be an integer within", 0),
                0u)
          << r.message;
    }
  }
  EXPECT_TRUE(read({{"region", {{"x", 10}, {"y", 10}, {"w", 20}, {"h", 20}}}}).success);
}

}  // namespace
