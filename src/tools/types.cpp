#include "tools/types.h"

#include <cstdio>
#include <limits>

#include "base/text.h"
#include "json/json.h"
#include "screen/displays.h"

namespace tools {

ToolResult ToolResult::ok(Json data, std::uint64_t latency_ms) {
  ToolResult r;
  r.success = true;
  r.data = std::move(data);
  r.latency_ms = latency_ms;
  return r;
}

ToolResult ToolResult::refuse(std::string code, std::string message, std::uint64_t latency_ms) {
  ToolResult r = fail(std::move(code), latency_ms);
  r.message = std::move(message);
  return r;
}

ToolResult ToolResult::fail(std::string code, std::uint64_t latency_ms, Json data) {
  ToolResult r;
  r.success = false;
  r.error_code = std::move(code);
  r.data = std::move(data);
  r.latency_ms = latency_ms;
  return r;
}

const Json* member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

namespace {

template <class T>
std::optional<T> strict(const Json* v) {
  if (v == nullptr) return std::nullopt;
  auto r = pavro::json::from_value<T>(*v);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<std::string> text_of(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

namespace {

// A value for a message: its JSON text, cut short when long.
std::string shown(const Json& v) {
  constexpr std::size_t kMax = 40;
  std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMax) text = text.substr(0, kMax) + "...";
  return text;
}

}  // namespace

std::expected<std::int32_t, CoordinateError> coordinate_argument(const Json& args,
                                                                 std::string_view key,
                                                                 std::string_view name) {
  const std::string label(name.empty() ? key : name);
  const Json* v = member(args, key);
  if (v == nullptr)
    return std::unexpected(CoordinateError{false, label + ": missing (an integer)"});
  if (v->is_number_integer()) {  // signed or unsigned, any width JSON carries
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    const bool in_range = v->is_number_unsigned()
                              ? v->get<std::uint64_t>() <= static_cast<std::uint64_t>(hi)
                              : v->get<std::int64_t>() >= lo && v->get<std::int64_t>() <= hi;
    if (in_range) return static_cast<std::int32_t>(v->get<std::int64_t>());
    return std::unexpected(CoordinateError{
        true, label +
                  ": must be an integer within the signed 32-bit range (-2147483648 to "
                  "2147483647), not " +
                  shown(*v)});
  }
  return std::unexpected(CoordinateError{false, label + ": must be an integer, not " + shown(*v)});
}

std::optional<std::int32_t> read_coordinate(const Json& args, std::string_view key) {
  auto v = coordinate_argument(args, key);
  if (!v) return std::nullopt;
  return *v;
}

ToolResult coordinate_failure(const CoordinateError& error, std::string_view missing_code,
                              std::uint64_t latency_ms) {
  return ToolResult::refuse(std::string(error.out_of_range ? kInvalidParams : missing_code),
                            error.message, latency_ms);
}

WindowGuardSpec window_spec_from_value(const Json& window) {
  WindowGuardSpec spec;
  spec.hwnd = strict<std::uint64_t>(member(window, "hwnd"));
  if (auto pid = strict<std::uint64_t>(member(window, "pid")))
    spec.pid = static_cast<std::uint32_t>(*pid);
  spec.exe = text_of(member(window, "exe")).value_or("");
  spec.class_name = text_of(member(window, "class"));
  spec.title = text_of(member(window, "title"));
  spec.cache_hwnd = spec.hwnd;
  spec.cache_pid = spec.pid;
  return spec;
}

std::optional<WindowGuardSpec> window_spec_from_args(const Json& args) {
  const Json* w = member(args, "window");
  if (w == nullptr || !w->is_object()) return std::nullopt;
  return window_spec_from_value(*w);
}

bool window_spec_is_checkable(const WindowGuardSpec& spec) {
  return !base::trim_unicode_space(spec.exe).empty() || spec.class_name.has_value() ||
         spec.title.has_value();
}

std::string_view guard_error_code(window_guard::WindowGuardError error) {
  using E = window_guard::WindowGuardError;
  switch (error) {
    case E::NotFound:
      return kWindowNotFound;
    case E::NotForeground:
      return kNotForeground;
    case E::ActivateFailed:
      return kActivateFailed;
    case E::Unsupported:
      return "UNSUPPORTED";
  }
  return kWindowNotFound;
}

std::optional<std::string> check_window(window_guard::WindowGuard& guard, const ToolContext& ctx,
                                        const WindowGuardSpec& from_args) {
  const WindowGuardSpec& identity = ctx.window_guard ? *ctx.window_guard : from_args;
  if (!window_spec_is_checkable(identity)) return std::nullopt;
  auto checked = guard.validate_for_runtime(identity);
  if (checked) return std::nullopt;
  return std::string(guard_error_code(checked.error()));
}

bool may_post_input(platform::Platform& p) {
  return p.permissions().check(platform::Permission::accessibility);
}

std::optional<std::string> event_off_display(platform::Platform& p,
                                             std::span<const platform::MouseEvent> events) {
  const std::vector<platform::Rect> areas = screen::display_areas(p);
  for (const platform::MouseEvent& e : events) {
    // Tools post whole points only; anything else is off every display.
    const double x = e.location.x, y = e.location.y;
    if (!(x >= -2147483648.0 && x <= 2147483647.0 && y >= -2147483648.0 && y <= 2147483647.0)) {
      char text[128];
      std::snprintf(text, sizeof text, "point (%.0f, %.0f) is off every display", x, y);
      return std::string(text);
    }
    const auto ix = static_cast<std::int32_t>(x), iy = static_cast<std::int32_t>(y);
    if (!screen::point_on_display(areas, ix, iy)) return screen::off_display_text(ix, iy);
  }
  return std::nullopt;
}

bool events_on_display(platform::Platform& p, std::span<const platform::MouseEvent> events) {
  return !event_off_display(p, events).has_value();
}

Json plain_window_schema(std::string_view description) {
  return Json{{"type", "object"},
              {"description", description},
              {"properties",
               {{"hwnd", {{"type", "number"}}},
                {"pid", {{"type", "number"}}},
                {"exe", {{"type", "string"}}},
                {"class", {{"type", "string"}}},
                {"title", {{"type", "string"}}}}}};
}

}  // namespace tools
