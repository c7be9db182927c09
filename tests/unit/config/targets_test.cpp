// Click targets, window identities and capture rectangles: JSON forms and diagnostic text.
#include <gtest/gtest.h>

#include "config/targets.h"
#include "support.h"

namespace pavro::config {
namespace {

using testing::check_cases;
using testing::ReadCase;

TEST(TargetSpecJson, VariantsAndBodies) {
  const ReadCase cases[] = {
      {R"("None")", R"("None")"},
      {R"({"None": null})", R"("None")"},
      {R"("ScreenPoint")", "invalid type: unit variant, expected struct variant"},
      {R"("Window")",
       "unknown variant `Window`, expected one of `None`, `ScreenPoint`, `WindowRelative`"},
      {R"({"Window": {}})",
       "unknown variant `Window`, expected one of `None`, `ScreenPoint`, `WindowRelative`"},
      {R"({"ScreenPoint": {"x": 5, "y": 6, "extra": true}})",
       R"({"ScreenPoint":{"x":5,"y":6,"window":null}})"},
      {R"({"ScreenPoint": {"x": 5, "y": 6, "window": null}})",
       R"({"ScreenPoint":{"x":5,"y":6,"window":null}})"},
      {R"({"ScreenPoint": {"x": 640, "y": -20, "window": {"exe": "Preview", "pid": 7}}})",
       R"({"ScreenPoint":{"x":640,"y":-20,"window":{"pid":7,"exe":"Preview"}}})"},
      {R"({"ScreenPoint": {"y": 6}})", "missing field `x`"},
      {R"({"ScreenPoint": {"x": 1.5, "y": 2}})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"ScreenPoint": {"x": 2147483648, "y": 0}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"ScreenPoint": {"x": 1, "x": 2, "y": 0}})", "duplicate field `x`",
       R"({"ScreenPoint":{"x":2,"y":0,"window":null}})"},
      {R"({"ScreenPoint": [5, 6]})", R"({"ScreenPoint":{"x":5,"y":6,"window":null}})",
       "invalid type: sequence, expected struct variant"},
      {R"({"ScreenPoint": [5]})",
       "invalid length 1, expected struct variant TargetSpec::ScreenPoint with 3 elements",
       "invalid type: sequence, expected struct variant"},
      {R"({"ScreenPoint": [5, 6, null, 1]})", "trailing characters",
       "invalid type: sequence, expected struct variant"},
      {R"({"ScreenPoint": 5})",
       "invalid type: integer `5`, expected struct variant TargetSpec::ScreenPoint",
       "invalid type: integer `5`, expected struct variant"},
      {R"({"WindowRelative": {"relX": 5, "relY": 6}})", "missing field `window`"},
      {R"({"WindowRelative": {"relX": 5, "relY": 6, "window": null}})",
       "invalid type: null, expected struct WindowGuardSpec"},
      {R"({"WindowRelative": [1, 2]})",
       "invalid length 2, expected struct variant TargetSpec::WindowRelative with 3 elements",
       "invalid type: sequence, expected struct variant"},
      {R"({"WindowRelative": {"relX": 12, "relY": 34, "window": {"hwnd": 4321, "pid": 501, "exe": "Preview", "title": "Preview", "cacheHwnd": 4321, "cachePid": 501}}})",
       R"({"WindowRelative":{"relX":12,"relY":34,"window":{"hwnd":4321,"pid":501,"exe":"Preview","title":"Preview","cacheHwnd":4321,"cachePid":501}}})"},
      {R"({"None": null, "ScreenPoint": {"x": 1, "y": 1}})", "expected value",
       "invalid value: map, expected map with a single key"},
      {"{}", "expected value", "invalid value: map, expected map with a single key"},
      {"5", "expected value", "invalid type: integer `5`, expected string or map"},
  };
  check_cases<TargetSpec>(cases);

  // An optional target reads null as absent.
  auto none = json::from_text<std::optional<TargetSpec>>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(WindowRecordsJson, GuardSpecAndCaptureRect) {
  const ReadCase guard_cases[] = {
      {R"({"pid": 88})", "missing field `exe`"},
      {R"({"exe": ""})", R"({"exe":""})"},
      {R"({"exe": null})", "invalid type: null, expected a string"},
      {R"({"exe": "a", "hwnd": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"exe": "a", "hwnd": null, "class": "C", "other": [1]})", R"({"exe":"a","class":"C"})"},
      {R"({"exe": "a", "cachePid": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"exe": "a", "hwnd": 18446744073709551615})",
       R"({"hwnd":18446744073709551615,"exe":"a"})"},
      {R"([null, 88, "x"])", R"({"pid":88,"exe":"x"})"},
      {R"([1, 2])", "invalid length 2, expected struct WindowGuardSpec with 7 elements"},
      {R"([1, 2, "e", "c", "t", 3, 4, 5])", "trailing characters",
       "invalid length 8, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct WindowGuardSpec"},
  };
  check_cases<WindowGuardSpec>(guard_cases);

  const ReadCase rect_cases[] = {
      {R"({"h": 200, "w": 300, "y": 20, "x": 10, "z": 0})", R"({"x":10,"y":20,"w":300,"h":200})"},
      {R"({"x": 1})", "missing field `y`"},
      {R"({"w": 1, "h": 2})", "missing field `x`"},
      {R"([1, 2, 3])", "invalid length 3, expected struct CaptureRect with 4 elements"},
      {R"([1, 2, 3, 4, 5])", "trailing characters",
       "invalid length 5, expected fewer elements in array"},
      {R"({"x": 1.0, "y": 2, "w": 3, "h": 4})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"x": -2147483649, "y": 2, "w": 3, "h": 4})",
       "invalid value: integer `-2147483649`, expected i32"},
      {"null", "invalid type: null, expected struct CaptureRect"},
  };
  check_cases<CaptureRect>(rect_cases);
}

TEST(TargetSpecText, DiagnosticForm) {
  WindowGuardSpec w;
  w.hwnd = 4321;
  w.pid = 501;
  EXPECT_EQ(
      debug_text(w),
      "WindowGuardSpec { hwnd: Some(4321), pid: Some(501), exe: \"\", class: None, title: None, "
      "cache_hwnd: None, cache_pid: None }");
  EXPECT_EQ(debug_text(TargetSpec{}), "None");
  EXPECT_EQ(debug_text(TargetSpec{ScreenPoint{640, -20, std::nullopt}}),
            "ScreenPoint { x: 640, y: -20, window: None }");
  WindowGuardSpec titled;
  titled.exe = "a\"b";
  titled.title = "t\\\n";
  EXPECT_EQ(debug_text(TargetSpec{WindowRelative{12, 34, titled}}),
            "WindowRelative { rel_x: 12, rel_y: 34, window: WindowGuardSpec { hwnd: None, pid: "
            "None, exe: \"a\\\"b\", "
            "class: None, title: Some(\"t\\\\\\n\"), cache_hwnd: None, cache_pid: None } }");
}

}  // namespace
}  // namespace pavro::config
