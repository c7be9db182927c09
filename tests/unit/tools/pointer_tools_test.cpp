// "click", "mouse_move" and "mouse_drag" on the simulated desktop: argument codes in their
// order, window checks, the accessibility check, the posted events and the result data.
#include <gtest/gtest.h>

#include "tools/builtins/click.h"
#include "tools/builtins/mouse_drag.h"
#include "tools/builtins/mouse_move.h"
#include "tools_fixture.h"

namespace {

using namespace tools_test;
using platform::EventType;
using platform::MouseEvent;
using platform::Permission;
using platform::sim::Call;
using platform::sim::SimWindow;
using tools::ToolResult;

class PointerToolsTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    sim->add_window(SimWindow{.number = 11,
                              .pid = 42,
                              .owner = "Editor",
                              .title = "notes",
                              .frame = {100, 100, 400, 300}});
  }

  ToolResult run(std::string_view tool, Json args,
                 std::optional<tools::WindowGuardSpec> guard = {}) {
    auto exec = executor();
    exec.window_guard = std::move(guard);
    return exec.invoke(tool, std::nullopt, std::move(args));
  }

  static tools::WindowGuardSpec ghost() {
    tools::WindowGuardSpec w;
    w.exe = "Ghost";
    return w;
  }

  struct Expect {
    EventType type;
    double x, y;
    std::uint32_t button;
  };
  void expect_events(const std::vector<Expect>& want) {
    auto got = sim->mouse_events();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].type, want[i].type) << i;
      EXPECT_EQ(got[i].location, (platform::Point{want[i].x, want[i].y})) << i;
      EXPECT_EQ(got[i].button, want[i].button) << i;
    }
  }
};

TEST_F(PointerToolsTest, ArgumentErrorsComeInOrderAndPostNothing) {
  struct Case {
    std::string_view tool;
    Json args;
    std::string code;
  };
  const Case table[] = {
      {"click", Json::object(), "MISSING_WINDOW"},
      {"click", {{"window", "Editor"}, {"x", 1}, {"y", 2}}, "MISSING_WINDOW"},
      {"click", {{"window", 5}, {"x", 1}, {"y", 2}}, "MISSING_WINDOW"},
      {"click", {{"window", Json::object()}, {"x", 10.5}, {"y", 2}}, "MISSING_X"},
      {"click", {{"window", Json::object()}, {"x", "10"}, {"y", 2}}, "MISSING_X"},
      {"click", {{"window", Json::object()}, {"x", 10}}, "MISSING_Y"},
      {"mouse_move", {{"x", 1}, {"y", 1}}, "MISSING_WINDOW"},
      {"mouse_move",
       {{"window", Json::object()}, {"relative", 1}, {"dx", 1}, {"dy", 1}},
       "MISSING_X"},
      {"mouse_move", {{"window", Json::object()}, {"relative", "true"}, {"x", 1}}, "MISSING_Y"},
      {"mouse_move",
       {{"window", Json::object()}, {"relative", true}, {"x", 1}, {"y", 1}},
       "MISSING_DX"},
      {"mouse_move",
       {{"window", Json::object()}, {"relative", true}, {"dx", 1}, {"x", 1}, {"y", 1}},
       "MISSING_DY"},
      {"mouse_drag", {{"from_x", 1}}, "MISSING_WINDOW"},
      {"mouse_drag", {{"window", Json::object()}, {"from_x", 1.5}}, "MISSING_FROM_X"},
      {"mouse_drag", {{"window", Json::object()}, {"from_x", 1}}, "MISSING_FROM_Y"},
      {"mouse_drag", {{"window", Json::object()}, {"from_x", 1}, {"from_y", 1}}, "MISSING_TO_X"},
      {"mouse_drag",
       {{"window", Json::object()}, {"from_x", 1}, {"from_y", 1}, {"to_x", 3}},
       "MISSING_TO_Y"},
  };
  for (const Case& c : table) {
    ToolResult r = run(c.tool, c.args);
    EXPECT_FALSE(r.success) << c.tool << " " << c.args;
    EXPECT_EQ(r.error_code, c.code) << c.tool << " " << c.args;
    EXPECT_EQ(r.data, Json::object());
  }
  EXPECT_TRUE(sim->posted().empty());
}

TEST_F(PointerToolsTest, ClickPostsPressAndReleaseAndAnswersTheButton) {
  ToolResult r = run("click", {{"window", Json::object()}, {"x", 10}, {"y", 20}});
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  EXPECT_EQ(r.data, (Json{{"button", "Left"}, {"status", "clicked"}, {"x", 10}, {"y", 20}}));
  expect_events({{EventType::left_mouse_down, 10, 20, 0}, {EventType::left_mouse_up, 10, 20, 0}});

  // x = -40 lies on a display left of the main one.
  sim->set_displays({platform::sim::SimDisplay{.id = 1, .bounds = {0, 0, 1920, 1080}},
                     platform::sim::SimDisplay{.id = 2, .bounds = {-1280, 0, 1280, 1024}}},
                    1);
  const std::pair<Json, std::string> buttons[] = {
      {"Right", "Left"}, {"right", "Right"}, {"middle", "Middle"}, {3, "Left"}, {nullptr, "Left"}};
  for (const auto& [button, name] : buttons) {
    r = run("click", {{"window", Json::object()}, {"x", -40}, {"y", 5}, {"button", button}});
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.data["button"], name);
    EXPECT_EQ(r.data["x"], -40);
  }
  EXPECT_EQ(sim->mouse_events().back().type, EventType::left_mouse_up);
  EXPECT_EQ(sim->mouse_events()[7].type, EventType::other_mouse_up);
}

TEST_F(PointerToolsTest, WindowIdentityIsCheckedOnlyWhenItNamesTheWindow) {
  const Json at = {{"x", 1}, {"y", 2}};
  auto with_window = [&](Json window) {
    Json a = at;
    a["window"] = std::move(window);
    return a;
  };
  for (std::string_view tool : {"click", "mouse_move"}) {
    // The context's guard wins over the argument.
    EXPECT_EQ(run(tool, with_window({{"exe", "Editor"}}), ghost()).error_code, "WINDOW_NOT_FOUND")
        << tool;
    EXPECT_EQ(run(tool, with_window({{"exe", "Ghost"}})).error_code, "WINDOW_NOT_FOUND") << tool;
    EXPECT_TRUE(run(tool, with_window({{"exe", "Editor"}})).success) << tool;
    tools::WindowGuardSpec closed;
    closed.hwnd = 999;
    closed.pid = 998;
    EXPECT_TRUE(run(tool, with_window(Json::object()), closed).success) << tool;
    EXPECT_TRUE(run(tool, with_window({{"hwnd", 999}, {"pid", 998}})).success) << tool;
  }
  Json drag = {
      {"window", {{"exe", "Ghost"}}}, {"from_x", 1}, {"from_y", 1}, {"to_x", 2}, {"to_y", 2}};
  EXPECT_EQ(run("mouse_drag", drag).error_code, "WINDOW_NOT_FOUND");
  // Refused calls posted nothing: 2 clicks + 2 moves succeeded per tool loop.
  EXPECT_EQ(sim->mouse_events().size(), 3u * 2 + 3u);
}

TEST_F(PointerToolsTest, WithoutAccessibilityNothingIsPosted) {
  sim->set_permission(Permission::accessibility, false);
  EXPECT_EQ(run("click", {{"window", Json::object()}, {"x", 1}, {"y", 2}}).error_code,
            "ACCESSIBILITY_PERMISSION_DENIED");
  EXPECT_EQ(run("mouse_move", {{"window", Json::object()}, {"x", 1}, {"y", 2}}).error_code,
            "ACCESSIBILITY_PERMISSION_DENIED");
  EXPECT_EQ(
      run("mouse_drag",
          {{"window", Json::object()}, {"from_x", 1}, {"from_y", 1}, {"to_x", 2}, {"to_y", 2}})
          .error_code,
      "ACCESSIBILITY_PERMISSION_DENIED");
  EXPECT_TRUE(sim->posted().empty());
}

TEST_F(PointerToolsTest, ClickThatCannotCreateItsReleasePostsNothing) {
  sim->fail_call(Call::create_event, 2);
  ToolResult r = run("click", {{"window", Json::object()}, {"x", 1}, {"y", 2}});
  EXPECT_EQ(r.error_code, "PLATFORM_ERROR");
  EXPECT_TRUE(sim->posted().empty());
}

TEST(ClickErrors, MapToCodes) {
  using click_engine::ClickError;
  const std::pair<ClickError, std::string> cases[] = {
      {ClickError::invalid_params("x"), "INVALID_PARAMS"},
      {ClickError::permission_denied(" ACCESSIBILITY_PERMISSION_DENIED \n"),
       "ACCESSIBILITY_PERMISSION_DENIED"},
      {ClickError::permission_denied("  "), "PERMISSION_DENIED"},
      {ClickError::platform_error("macOS down event failed"), "PLATFORM_ERROR"},
      {ClickError::unsupported_platform("x"), "UNSUPPORTED_PLATFORM"},
      {ClickError::already_stopped(), "ALREADY_STOPPED"},
      {ClickError::thread_join_failed("x"), "THREAD_JOIN_FAILED"},
  };
  for (const auto& [error, code] : cases)
    EXPECT_EQ(tools::builtins::click_error_code(error), code) << error.text();
  using window_guard::WindowGuardError;
  EXPECT_EQ(tools::guard_error_code(WindowGuardError::NotFound), "WINDOW_NOT_FOUND");
  EXPECT_EQ(tools::guard_error_code(WindowGuardError::NotForeground), "NOT_FOREGROUND");
  EXPECT_EQ(tools::guard_error_code(WindowGuardError::ActivateFailed), "ACTIVATE_FAILED");
  EXPECT_EQ(tools::guard_error_code(WindowGuardError::Unsupported), "UNSUPPORTED");
}

TEST_F(PointerToolsTest, MoveAbsoluteAndRelative) {
  ToolResult r = run("mouse_move", {{"window", Json::object()}, {"x", 300}, {"y", 200}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data, (Json{{"mode", "absolute"}, {"status", "moved"}, {"x", 300}, {"y", 200}}));
  auto moved = sim->mouse_events().back();
  EXPECT_EQ(moved.type, EventType::mouse_moved);
  EXPECT_EQ(moved.location, (platform::Point{300, 200}));
  EXPECT_FALSE(moved.delta_x.has_value());

  sim->set_pointer({100.5, 50.4});
  r = run("mouse_move",
          {{"window", Json::object()}, {"relative", true}, {"dx", 10}, {"dy", -10}, {"x", 1}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data, (Json{{"dx", 10}, {"dy", -10}, {"mode", "relative"}, {"status", "moved"}}));
  moved = sim->mouse_events().back();
  EXPECT_EQ(moved.location, (platform::Point{111, 40}));
  EXPECT_EQ(moved.delta_x, 10);
  EXPECT_EQ(moved.delta_y, -10);
  EXPECT_EQ(moved.button, 0u);
}

TEST_F(PointerToolsTest, MoveFailures) {
  sim->fail_call(Call::pointer_location);
  EXPECT_EQ(
      run("mouse_move", {{"window", Json::object()}, {"relative", true}, {"dx", 1}, {"dy", 1}})
          .error_code,
      "CURRENT_CURSOR_UNKNOWN");
  sim->fail_call(Call::create_event_source);
  EXPECT_EQ(run("mouse_move", {{"window", Json::object()}, {"x", 1}, {"y", 1}}).error_code,
            "CG_EVENT_FAILED");
  EXPECT_TRUE(sim->mouse_events().empty());
}

TEST(PointerRounding, HalvesAwayFromZeroAndClamped) {
  using tools::builtins::round_pointer_coordinate;
  EXPECT_EQ(round_pointer_coordinate(-0.5), -1);
  EXPECT_EQ(round_pointer_coordinate(2.5), 3);
  EXPECT_EQ(round_pointer_coordinate(2.4), 2);
  EXPECT_EQ(round_pointer_coordinate(1e12), 2147483647);
  EXPECT_EQ(round_pointer_coordinate(-1e12), -2147483647 - 1);
  EXPECT_EQ(round_pointer_coordinate(std::nan("")), 0);
}

TEST_F(PointerToolsTest, DragPostsDownPathAndUp) {
  ToolResult r =
      run("mouse_drag",
          {{"window", {{"hwnd", 7}}}, {"from_x", 10}, {"from_y", 10}, {"to_x", 50}, {"to_y", 10}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data, (Json{{"button", "Left"},
                          {"from_x", 10},
                          {"from_y", 10},
                          {"point_count", 0},
                          {"to_x", 50},
                          {"to_y", 10},
                          {"window", {{"hwnd", 7}, {"pid", nullptr}}}}));
  expect_events({{EventType::left_mouse_down, 10, 10, 0},
                 {EventType::left_mouse_dragged, 50, 10, 0},
                 {EventType::left_mouse_up, 50, 10, 0}});
  for (const MouseEvent& e : sim->mouse_events()) {
    EXPECT_FALSE(e.click_state.has_value());  // a drag is no click
    EXPECT_FALSE(e.delta_x.has_value());
  }
}

TEST_F(PointerToolsTest, DragPathSkipsUnusablePointsAndDoesNotRepeatTheEnd) {
  Json base = {
      {"window", {{"pid", 3}}}, {"from_x", 10}, {"from_y", 10}, {"to_x", 50}, {"to_y", 10}};
  Json a = base;
  a["points"] = {{{"x", 20}, {"y", 10}}, {{"x", 50}, {"y", 10}}};
  ToolResult r = run("mouse_drag", a);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data["point_count"], 2);
  EXPECT_EQ(r.data["window"], (Json{{"hwnd", nullptr}, {"pid", 3}}));
  expect_events({{EventType::left_mouse_down, 10, 10, 0},
                 {EventType::left_mouse_dragged, 20, 10, 0},
                 {EventType::left_mouse_dragged, 50, 10, 0},
                 {EventType::left_mouse_up, 50, 10, 0}});

  sim->clear_posted();
  Json b = base;
  b["points"] = Json::array({{{"x", 20}}, 5, {{"x", 30}, {"y", 10.5}}, {{"x", 40}, {"y", 12}}});
  b["button"] = "middle";
  r = run("mouse_drag", b);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data["point_count"], 1);
  EXPECT_EQ(r.data["button"], "Middle");
  expect_events({{EventType::other_mouse_down, 10, 10, 2},
                 {EventType::other_mouse_dragged, 40, 12, 2},
                 {EventType::other_mouse_dragged, 50, 10, 2},
                 {EventType::other_mouse_up, 50, 10, 2}});

  sim->clear_posted();
  Json c = base;
  c["button"] = "right";
  c["points"] = "not a list";
  ASSERT_TRUE(run("mouse_drag", c).success);
  expect_events({{EventType::right_mouse_down, 10, 10, 1},
                 {EventType::right_mouse_dragged, 50, 10, 1},
                 {EventType::right_mouse_up, 50, 10, 1}});
}

TEST_F(PointerToolsTest, DragThatFailsMidwayLeavesNoButtonHeld) {
  const Json args = {
      {"window", Json::object()},        {"from_x", 1}, {"from_y", 1}, {"to_x", 9}, {"to_y", 9},
      {"points", {{{"x", 5}, {"y", 5}}}}};
  // Events: down, dragged (5,5), dragged (9,9), up.
  const std::pair<int, std::string> cases[] = {{1, "mouse down failed"},
                                               {2, "mouse drag failed"},
                                               {3, "mouse drag failed"},
                                               {4, "mouse up failed"}};
  for (const auto& [nth, code] : cases) {
    sim->fail_call(Call::create_event, nth);
    ToolResult r = run("mouse_drag", args);
    EXPECT_EQ(r.error_code, code) << nth;
    EXPECT_EQ(r.data, Json::object());
    sim->clear_failures();
  }
  EXPECT_TRUE(sim->posted().empty());
}

TEST_F(PointerToolsTest, PointsOffEveryDisplayAreRefusedAndNothingIsPosted) {
  // Two displays side by side: [0, 1920) and [1920, 3840) by [0, 1080).
  sim->set_displays({platform::sim::SimDisplay{.id = 1, .bounds = {0, 0, 1920, 1080}},
                     platform::sim::SimDisplay{.id = 2, .bounds = {1920, 0, 1920, 1080}}},
                    1);
  const Json w = Json::object();
  struct Case {
    const char* tool;
    Json args;
    bool posts;
    std::optional<platform::Point> pointer = std::nullopt;  // where the pointer is first
  };
  const Case cases[] = {
      // 65836 is 300 once cut to the 16 bits of a protocol position, 40000 a negative one.
      {"click", {{"window", w}, {"x", 65836}, {"y", 300}}, false},
      {"click", {{"window", w}, {"x", 40000}, {"y", 10}}, false},
      {"click", {{"window", w}, {"x", -1}, {"y", 10}}, false},
      {"click", {{"window", w}, {"x", 10}, {"y", 1080}}, false},
      {"click", {{"window", w}, {"x", 3839}, {"y", 1079}}, true},  // the second display's corner
      {"mouse_move", {{"window", w}, {"x", 3840}, {"y", 0}}, false},
      {"mouse_move", {{"window", w}, {"x", 2500}, {"y", 500}}, true},
      {"mouse_move",
       {{"window", w}, {"relative", true}, {"dx", 10}, {"dy", 0}},
       false,
       platform::Point{3830, 10}},
      {"mouse_move",
       {{"window", w}, {"relative", true}, {"dx", 9}, {"dy", 0}},
       true,
       platform::Point{3830, 10}},
      {"mouse_drag",
       {{"window", w}, {"from_x", 10}, {"from_y", 10}, {"to_x", 40000}, {"to_y", 10}},
       false},
      {"mouse_drag",
       {{"window", w},
        {"from_x", 10},
        {"from_y", 10},
        {"to_x", 20},
        {"to_y", 20},
        {"points", {{{"x", 15}, {"y", -5}}}}},
       false},
      {"mouse_drag",
       {{"window", w}, {"from_x", 1900}, {"from_y", 10}, {"to_x", 2000}, {"to_y", 10}},
       true},
  };
  for (const Case& k : cases) {
    sim->clear_posted();
    if (k.pointer) sim->set_pointer(*k.pointer);
    ToolResult r = run(k.tool, k.args);
    EXPECT_EQ(r.success, k.posts) << k.tool << " " << k.args.dump();
    EXPECT_EQ(sim->posted().empty(), !k.posts) << k.tool << " " << k.args.dump();
    if (!k.posts) {
      EXPECT_EQ(r.error_code, "INVALID_PARAMS") << k.tool << " " << k.args.dump();
      EXPECT_EQ(r.data, Json::object());
    }
  }
}

}  // namespace

namespace {

// A coordinate or offset beyond the signed 32-bit range is refused, naming the argument: cut
// to its low 32 bits, 2^32 + 300 would click at 300 (and -2^32 + 300 too) and answer success.
TEST_F(PointerToolsTest, CoordinatesBeyondThirtyTwoBitsAreRefusedNeverWrapped) {
  const Json w = Json::object();
  const std::int64_t up = (std::int64_t{1} << 32) + 300;
  const std::int64_t down = -(std::int64_t{1} << 32) + 300;
  const Json drag = {{"window", w}, {"from_x", 10}, {"from_y", 10}, {"to_x", 20}, {"to_y", 20}};
  auto with = [](Json args, const char* key, Json value) {
    args[key] = std::move(value);
    return args;
  };
  const struct {
    const char* tool;
    Json args;
    const char* name;  // the argument the message names
  } cases[] = {
      {"click", {{"window", w}, {"x", up}, {"y", 300}}, "x"},
      {"click", {{"window", w}, {"x", 300}, {"y", down}}, "y"},
      {"click", {{"window", w}, {"x", 9223372036854775807LL}, {"y", 300}}, "x"},
      {"click", {{"window", w}, {"x", 18446744073709551615ULL}, {"y", 300}}, "x"},
      {"click", {{"window", w}, {"x", 2147483648LL}, {"y", 300}}, "x"},
      {"mouse_move", {{"window", w}, {"x", up}, {"y", 300}}, "x"},
      {"mouse_move", {{"window", w}, {"x", 300}, {"y", down}}, "y"},
      {"mouse_move", {{"window", w}, {"relative", true}, {"dx", up}, {"dy", 0}}, "dx"},
      {"mouse_move", {{"window", w}, {"relative", true}, {"dx", 0}, {"dy", down}}, "dy"},
      {"mouse_drag", with(drag, "from_x", up), "from_x"},
      {"mouse_drag", with(drag, "from_y", down), "from_y"},
      {"mouse_drag", with(drag, "to_x", up), "to_x"},
      {"mouse_drag", with(drag, "to_y", down), "to_y"},
      {"mouse_drag", with(drag, "points", {{{"x", 15}, {"y", 15}}, {{"x", up}, {"y", 15}}}),
       "points[1].x"},
  };
  for (const auto& c : cases) {
    sim->clear_posted();
    ToolResult r = run(c.tool, c.args);
    EXPECT_FALSE(r.success) << c.tool << " " << c.args.dump();
    EXPECT_EQ(r.error_code, "INVALID_PARAMS") << c.tool << " " << c.args.dump();
    EXPECT_EQ(r.data, Json::object());
    EXPECT_EQ(r.message.rfind(std::string(c.name) + ": must be an integer within the signed "
                                                    "32-bit range",
                              0),
              0u)
        << r.message;
    EXPECT_TRUE(sim->posted().empty()) << c.tool << " " << c.args.dump();
  }

  // In range, the same tools go ahead; fractions and huge doubles stay "missing" integers
  // (never rounded or wrapped onto the screen), with a message naming the argument.
  EXPECT_TRUE(run("click", {{"window", w}, {"x", 300}, {"y", 300}}).success);
  for (const Json& x : {Json(10.5), Json(4294967596.0), Json(1e300), Json("300")}) {
    ToolResult r = run("click", {{"window", w}, {"x", x}, {"y", 300}});
    EXPECT_EQ(r.error_code, "MISSING_X") << x;
    EXPECT_EQ(r.message, "x: must be an integer, not " + x.dump()) << x;
  }
  EXPECT_EQ(run("click", {{"window", w}, {"y", 300}}).message, "x: missing (an integer)");
  // A relative move whose target leaves the 32-bit range is off every display, not wrapped.
  sim->set_pointer({2147483000, 10});
  sim->clear_posted();
  ToolResult r = run("mouse_move", {{"window", w}, {"relative", true}, {"dx", 1000}, {"dy", 0}});
  EXPECT_EQ(r.error_code, "INVALID_PARAMS");
  EXPECT_EQ(r.message, "point (2147484000, 10) is off every display");
  EXPECT_TRUE(sim->posted().empty());
}

}  // namespace
