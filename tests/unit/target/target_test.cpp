#include <gtest/gtest.h>

#include <string>

#include "target/target.h"

namespace {

namespace json = pavro::json;
using target::CaptureRect;
using target::ScreenPoint;
using target::TargetSpec;
using target::WindowGuardSpec;
using target::WindowRelative;

// Reads `text` as the settings file does and as a command argument does; answers the
// error messages (empty when it reads).
template <class T>
std::string settings_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string() : r.error().message;
}
template <class T>
std::string argument_error(std::string_view text) {
  auto r = target::from_argument<T>(nlohmann::json::parse(text));
  return r ? std::string() : r.error();
}

TEST(TargetSpecJson, NoneForms) {
  for (const char* text : {R"("None")", R"({"None": null})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(json::from_text<TargetSpec>(text).value().is_none());
    EXPECT_TRUE(target::from_argument<TargetSpec>(nlohmann::json::parse(text)).value().is_none());
  }
  EXPECT_EQ(json::to_text(TargetSpec{}), R"("None")");
}

TEST(TargetSpecJson, RejectedForms) {
  struct Case {
    const char* text;
    const char* message;  // a part of the message, the same from the settings and an argument
  };
  const Case cases[] = {
      {R"("ScreenPoint")", "invalid type: unit variant, expected struct variant"},
      {R"("Elsewhere")",
       "unknown variant `Elsewhere`, expected one of `None`, `ScreenPoint`, `WindowRelative`"},
      {R"({"WindowRelative": {"relX": 5, "relY": 6}})", "missing field `window`"},
      {R"({"WindowRelative": {"relX": 5, "relY": 6, "window": null}})", "invalid type: null"},
      {R"({"ScreenPoint": {"x": 1.5, "y": 2}})", "invalid type: floating point `1.5`"},
      {R"({"ScreenPoint": {"x": 2147483648, "y": 0}})", "invalid value: integer `2147483648`"},
      {R"({"ScreenPoint": {"y": 0}})", "missing field `x`"},
      {R"({"ScreenPoint": {"x": 1, "x": 2, "y": 0}})", "duplicate field `x`"},
      {R"({"ScreenPoint": 5})", "invalid type: integer `5`, expected struct variant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (std::string_view(c.text).find("\"x\": 1, \"x\"") == std::string_view::npos) {
      EXPECT_NE(argument_error<TargetSpec>(c.text).find(c.message), std::string::npos)
          << argument_error<TargetSpec>(c.text);
    }
    EXPECT_NE(settings_error<TargetSpec>(c.text).find(c.message), std::string::npos)
        << settings_error<TargetSpec>(c.text);
  }
}

TEST(TargetSpecJson, ArgumentShapeRules) {
  EXPECT_EQ(argument_error<TargetSpec>(R"({"ScreenPoint": {"x": 1, "y": 2}, "None": null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(argument_error<TargetSpec>(R"({})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(argument_error<TargetSpec>(R"(5)"),
            "invalid type: integer `5`, expected string or map");
  EXPECT_FALSE(
      settings_error<TargetSpec>(R"({"ScreenPoint": {"x": 1, "y": 2}, "None": null})").empty());
  EXPECT_FALSE(settings_error<TargetSpec>(R"(5)").empty());
}

TEST(TargetSpecJson, ArrayBodiesOnlyInTheSettings) {
  auto sp = json::from_text<TargetSpec>(R"({"ScreenPoint": [5, 6]})");
  ASSERT_TRUE(sp) << sp.error().text();
  EXPECT_EQ(std::get<ScreenPoint>(*sp), (ScreenPoint{5, 6, std::nullopt}));
  EXPECT_EQ(argument_error<TargetSpec>(R"({"ScreenPoint": [5, 6]})"),
            "invalid type: sequence, expected struct variant");

  EXPECT_TRUE(json::from_text<TargetSpec>(R"({"WindowRelative": [1, 2, {"exe": "A"}]})"));
  EXPECT_NE(
      settings_error<TargetSpec>(R"({"ScreenPoint": [5]})")
          .find(
              "invalid length 1, expected struct variant TargetSpec::ScreenPoint with 3 elements"),
      std::string::npos);
  EXPECT_NE(settings_error<TargetSpec>(R"({"WindowRelative": [1, 2]})")
                .find("expected struct variant TargetSpec::WindowRelative with 3 elements"),
            std::string::npos);
  EXPECT_FALSE(settings_error<TargetSpec>(R"({"ScreenPoint": [5, 6, null, 7]})").empty());
}

TEST(TargetSpecJson, WrittenFormsAndRoundTrips) {
  auto sp = json::from_text<TargetSpec>(R"({"ScreenPoint": {"x": 5, "y": 6, "extra": [1]}})");
  ASSERT_TRUE(sp);
  EXPECT_EQ(json::to_text(*sp), R"({"ScreenPoint":{"x":5,"y":6,"window":null}})");

  WindowGuardSpec w;
  w.hwnd = 4321;
  w.pid = 501;
  w.exe = "Preview";
  w.title = "Preview";
  w.cache_hwnd = 4321;
  w.cache_pid = 501;
  const TargetSpec rel = WindowRelative{12, 34, w};
  const std::string text = json::to_text(rel);
  EXPECT_EQ(
      text,
      R"({"WindowRelative":{"relX":12,"relY":34,"window":{"hwnd":4321,"pid":501,"exe":"Preview","title":"Preview","cacheHwnd":4321,"cachePid":501}}})");
  EXPECT_EQ(json::from_text<TargetSpec>(text).value(), rel);
  EXPECT_EQ(target::from_argument<TargetSpec>(nlohmann::json::parse(text)).value(), rel);

  const TargetSpec point = ScreenPoint{640, -20, w};
  EXPECT_EQ(json::from_text<TargetSpec>(json::to_text(point, json::Style::Pretty)).value(), point);
}

TEST(WindowGuardSpecJson, ReadingRules) {
  EXPECT_EQ(argument_error<WindowGuardSpec>(R"({"pid": 88})"), "missing field `exe`");
  EXPECT_NE(argument_error<WindowGuardSpec>(R"({"exe": null})").find("invalid type: null"),
            std::string::npos);
  EXPECT_NE(argument_error<WindowGuardSpec>(R"({"exe": "", "hwnd": -1})")
                .find("invalid value: integer `-1`"),
            std::string::npos);
  EXPECT_NE(
      argument_error<WindowGuardSpec>(R"({"exe": "", "pid": 4294967296})").find("invalid value"),
      std::string::npos);
  EXPECT_NE(argument_error<WindowGuardSpec>(R"({"exe": "", "cachePid": 1e3})").find("invalid type"),
            std::string::npos);
  EXPECT_NE(argument_error<WindowGuardSpec>(R"("Preview")").find("expected struct WindowGuardSpec"),
            std::string::npos);
  EXPECT_NE(settings_error<WindowGuardSpec>(R"({"exe": "", "title": "a", "title": "b"})")
                .find("duplicate field `title`"),
            std::string::npos);

  auto w = json::from_text<WindowGuardSpec>(R"({"exe": "", "hwnd": null, "unknown": {"a": 1}})");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, WindowGuardSpec{});
  EXPECT_EQ(json::to_text(*w), R"({"exe":""})");

  WindowGuardSpec big;
  big.hwnd = 18446744073709551615ull;
  big.pid = 4294967295u;
  big.class_name = "Cls";
  EXPECT_EQ(json::from_text<WindowGuardSpec>(json::to_text(big)).value(), big);
}

TEST(WindowGuardSpecJson, ArrayForm) {
  auto w = json::from_text<WindowGuardSpec>(R"([null, 88, "Editor"])");
  ASSERT_TRUE(w) << w.error().text();
  WindowGuardSpec expected;
  expected.pid = 88;
  expected.exe = "Editor";
  EXPECT_EQ(*w, expected);
  EXPECT_EQ(target::from_argument<WindowGuardSpec>(
                nlohmann::json::parse(R"([1, 2, "E", "C", "T", 3, 4])"))
                .value(),
            (WindowGuardSpec{1, 2, "E", "C", "T", 3, 4}));
  EXPECT_NE(settings_error<WindowGuardSpec>(R"([null, 88])")
                .find("expected struct WindowGuardSpec with 7 elements"),
            std::string::npos);
  EXPECT_FALSE(settings_error<WindowGuardSpec>(R"([1, 2, "E", "C", "T", 3, 4, 5])").empty());
}

TEST(CaptureRectJson, ReadingAndWriting) {
  EXPECT_EQ(json::to_text(CaptureRect{10, 20, 300, 200}), R"({"x":10,"y":20,"w":300,"h":200})");
  EXPECT_EQ(json::from_text<CaptureRect>(R"([-1, -2, 0, -4])").value(),
            (CaptureRect{-1, -2, 0, -4}));
  EXPECT_EQ(json::from_text<CaptureRect>(R"({"h": 4, "w": 3, "y": 2, "x": 1, "z": 9})").value(),
            (CaptureRect{1, 2, 3, 4}));
  EXPECT_EQ(argument_error<CaptureRect>(R"({"w": 3})"), "missing field `x`");
  EXPECT_EQ(argument_error<CaptureRect>(R"({"x": 1, "y": 2, "h": 3})"), "missing field `w`");
  EXPECT_NE(argument_error<CaptureRect>(R"([1, 2, 3])")
                .find("expected struct CaptureRect with 4 elements"),
            std::string::npos);
  EXPECT_FALSE(argument_error<CaptureRect>(R"([1, 2, 3, 4, 5])").empty());
  EXPECT_NE(
      argument_error<CaptureRect>(R"({"x": 1.0, "y": 2, "w": 3, "h": 4})").find("invalid type"),
      std::string::npos);
  EXPECT_NE(argument_error<CaptureRect>(R"({"x": -2147483649, "y": 2, "w": 3, "h": 4})")
                .find("invalid value"),
            std::string::npos);
  EXPECT_NE(argument_error<CaptureRect>(R"(true)").find("expected struct CaptureRect"),
            std::string::npos);
}

TEST(TargetText, DiagnosticForm) {
  EXPECT_EQ(target::debug_text(TargetSpec{}), "None");
  EXPECT_EQ(target::debug_text(TargetSpec{ScreenPoint{640, -20, std::nullopt}}),
            "ScreenPoint { x: 640, y: -20, window: None }");
  WindowGuardSpec w;
  w.hwnd = 4321;
  w.pid = 501;
  EXPECT_EQ(target::debug_text(w),
            "WindowGuardSpec { hwnd: Some(4321), pid: Some(501), exe: \"\", class: None, title: "
            "None, cache_hwnd: None, "
            "cache_pid: None }");
  w.title = "say \"hi\"\\\n";
  EXPECT_EQ(
      target::debug_text(TargetSpec{WindowRelative{12, 34, w}}),
      "WindowRelative { rel_x: 12, rel_y: 34, window: WindowGuardSpec { hwnd: Some(4321), pid: "
      "Some(501), exe: \"\", "
      "class: None, title: Some(\"say \\\"hi\\\"\\\\\\n\"), cache_hwnd: None, cache_pid: None } }");
}

TEST(TargetAnswers, WindowGuardOrNull) {
  EXPECT_TRUE(target::window_guard_answer(std::nullopt).is_null());
  WindowGuardSpec w;
  w.exe = "Editor";
  w.hwnd = 7;
  w.cache_hwnd = 7;
  EXPECT_EQ(target::window_guard_answer(w).dump(), R"({"hwnd":7,"exe":"Editor","cacheHwnd":7})");
}

}  // namespace
