// Where clicking aims and which window it is guarded by: click targets, window identities
// and capture rectangles, as the settings and the commands exchange them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/codec.h"

namespace pavro::config {

// Identifies a window by number and process, and by application name and title; the cache
// members hold what the last resolution to a live window found.
struct WindowGuardSpec {
  std::optional<std::uint64_t> hwnd;
  std::optional<std::uint32_t> pid;
  std::string exe;
  std::optional<std::string> class_name;  // JSON key "class"
  std::optional<std::string> title;
  std::optional<std::uint64_t> cache_hwnd;
  std::optional<std::uint32_t> cache_pid;

  bool operator==(const WindowGuardSpec&) const = default;
};

constexpr auto json_description(json::Tag<WindowGuardSpec>) {
  using W = WindowGuardSpec;
  return json::record<W>("WindowGuardSpec", json::field("hwnd", &W::hwnd).optional(),
                         json::field("pid", &W::pid).optional(), json::field("exe", &W::exe),
                         json::field("class", &W::class_name).defaulted(),
                         json::field("title", &W::title).defaulted(),
                         json::field("cacheHwnd", &W::cache_hwnd).defaulted(),
                         json::field("cachePid", &W::cache_pid).defaulted());
}

struct CaptureRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;

  bool operator==(const CaptureRect&) const = default;
};

constexpr auto json_description(json::Tag<CaptureRect>) {
  using R = CaptureRect;
  return json::record<R>("CaptureRect", json::field("x", &R::x), json::field("y", &R::y),
                         json::field("w", &R::w), json::field("h", &R::h));
}

// Click wherever the pointer is.
struct TargetNone {
  bool operator==(const TargetNone&) const = default;
};

// A global screen point, optionally guarded by a window.
struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<WindowGuardSpec> window;

  bool operator==(const ScreenPoint&) const = default;
};

constexpr auto json_description(json::Tag<ScreenPoint>) {
  return json::record<ScreenPoint>(
      "ScreenPoint", json::field("x", &ScreenPoint::x), json::field("y", &ScreenPoint::y),
      json::field("window", &ScreenPoint::window).defaulted().null_if_none());
}

// A point measured from the top-left corner of the window that `window` identifies.
struct WindowRelative {
  std::int32_t rel_x = 0;
  std::int32_t rel_y = 0;
  WindowGuardSpec window;

  bool operator==(const WindowRelative&) const = default;
};

constexpr auto json_description(json::Tag<WindowRelative>) {
  return json::record<WindowRelative>("WindowRelative", json::field("relX", &WindowRelative::rel_x),
                                      json::field("relY", &WindowRelative::rel_y),
                                      json::field("window", &WindowRelative::window));
}

// "None", {"ScreenPoint": {...}} or {"WindowRelative": {...}}.
struct TargetSpec : std::variant<TargetNone, ScreenPoint, WindowRelative> {
  using variant::variant;
  bool is_none() const { return index() == 0; }
};

constexpr auto json_description(json::Tag<TargetSpec>) {
  return json::tagged<TargetSpec>("TargetSpec", json::unit_variant<TargetNone>("None"),
                                  json::struct_variant<ScreenPoint>("ScreenPoint"),
                                  json::struct_variant<WindowRelative>("WindowRelative"));
}

// Diagnostic text forms, e.g. ScreenPoint { x: 640, y: -20, window: None } and
// WindowGuardSpec { hwnd: Some(4321), pid: Some(501), exe: "", class: None, ... }.
std::string debug_text(const WindowGuardSpec& spec);
std::string debug_text(const TargetSpec& target);

}  // namespace pavro::config
