#include "runtime/steps.h"

#include <unistd.h>

#include <chrono>
#include <limits>
#include <utility>

#include "base/text.h"
#include "picker/window_lookup.h"
#include "runtime/locate_step.h"
#include "runtime/numeric.h"
#include "screen/activation.h"
#include "screen/capture.h"
#include "screen/window_values.h"
#include "tools/errors.h"
#include "window_guard/window_guard.h"

namespace runtime::orchestrator {

void put_context(Json& payload, const AttemptContext& ctx) {
  payload["attempt"] = ctx.attempt;
  payload["retry_count"] = ctx.retry_count;
  payload["fallback_stage"] = ctx.fallback_stage;
}

pavro::config::WindowGuardSpec build_capture_window_guard(const types::WindowGuardSpec& guard) {
  pavro::config::WindowGuardSpec out;
  out.hwnd = guard.hwnd;
  out.pid = guard.pid;
  out.exe = guard.exe;
  out.class_name = guard.class_name;
  out.title = guard.title;
  out.cache_hwnd = guard.hwnd;
  out.cache_pid = guard.pid;
  return out;
}

namespace {

// Whether the window the run remembers is still there: its number names a live window of
// the remembered process, or, with no number, the process still shows a window.
bool window_still_there(platform::Platform& p, const types::WindowGuardSpec& g) {
  if (g.hwnd) {
    const auto info = screen::window_info_for_id(p, static_cast<std::uint32_t>(*g.hwnd));
    if (!info) return false;
    const auto owner = screen::to_i64(info->find(platform::window_keys::owner_pid));
    return !g.pid || !owner || *owner == std::int64_t{*g.pid};
  }
  return g.pid && picker::window_guard_from_pid(p, *g.pid).has_value();
}

}  // namespace

WindowLookup find_target_window(RunContext& run) {
  const types::WindowGuardSpec& g = run.window();
  if (!g.hwnd && !g.pid && g.exe.empty() && !g.title) return WindowLookup::Kept;
  platform::Platform& p = run.platform();
  if (window_still_there(p, g)) return WindowLookup::Kept;
  // Gone (the program was restarted, or the window closed and opened again): the window of
  // the same program, class and title, as the window guard looks it up.
  const auto found = window_guard::resolve(p, build_capture_window_guard(g));
  if (!found || !found->hwnd) return WindowLookup::Gone;
  if (found->hwnd == g.hwnd && found->pid == g.pid) return WindowLookup::Kept;
  types::WindowGuardSpec now = g;
  now.hwnd = found->hwnd;
  now.pid = found->pid;
  Json payload = Json::object();
  payload["step"] = "window_found_again";
  payload["phase"] = "FocusWindow";
  payload["previous"] = {{"hwnd", g.hwnd ? Json(*g.hwnd) : Json(nullptr)},
                         {"pid", g.pid ? Json(*g.pid) : Json(nullptr)}};
  payload["window"] = {{"hwnd", *found->hwnd},
                       {"pid", found->pid ? Json(*found->pid) : Json(nullptr)}};
  emit::step(run, 0, payload);
  run.set_window(std::move(now));
  return WindowLookup::FoundAgain;
}

StepResult<TraceEventRef> execute_focus_window(RunContext& run, const AttemptContext& ctx) {
  const bool gone = find_target_window(run) == WindowLookup::Gone;
  const types::WindowGuardSpec& g = run.window();
  Json window = Json::object();
  window["hwnd"] = g.hwnd ? Json(*g.hwnd) : Json(nullptr);
  window["pid"] = g.pid ? Json(*g.pid) : Json(nullptr);
  window["require_foreground"] = g.require_foreground;

  if (g.hwnd || g.pid) {
    auto activated =
        gone ? std::expected<void, std::string>(std::unexpected(std::string(kWindowNotFound)))
             : screen::activate_window(run.platform(), build_capture_window_guard(g));
    if (!activated) {
      std::string text = "WINDOW_ACTIVATE_FAILED:" + activated.error();
      Json payload = Json::object();
      payload["step"] = "focus_window_failed";
      payload["phase"] = "FocusWindow";
      put_context(payload, ctx);
      payload["error"] = text;
      emit::step(run, 1, payload);
      return std::unexpected(RuntimeError::window_guard_failed(std::move(text)));
    }
  }

  Json payload = Json::object();
  payload["step"] = "focus_window_ok";
  payload["phase"] = "FocusWindow";
  put_context(payload, ctx);
  emit::step(run, 0, payload);
  return TraceEventRef{"runtime.step", "focus_window", now_rfc3339(), std::move(window)};
}

StepResult<Rect> resolve_window_rect(RunContext& run) {
  // A window that closed under the run is followed to the program's new window; with none,
  // the run has nothing left to look at.
  if (find_target_window(run) == WindowLookup::Gone && run.window().hwnd)
    return std::unexpected(
        RuntimeError::screen_capture_failed(std::string(screen::kWindowRectUnavailable)));
  auto r = screen::window_rect_for_window(run.platform(), build_capture_window_guard(run.window()));
  if (!r)
    return std::unexpected(
        RuntimeError::screen_capture_failed(std::string(screen::kWindowRectUnavailable)));
  return *r;
}

Rect ScreenImage::locate_frame(const Rect& asked, const Rect& asked_screen) const {
  return region && *region != asked_screen ? *region : asked;
}

namespace {

// The "region" {x, y, width, height} of a read-screen answer.
std::optional<Rect> answered_region(const Json& data) {
  const Json* r = data.is_object() && data.contains("region") ? &data["region"] : nullptr;
  if (r == nullptr || !r->is_object()) return std::nullopt;
  Rect out;
  for (auto [key, field] : {std::pair{"x", &out.x}, std::pair{"y", &out.y},
                            std::pair{"width", &out.w}, std::pair{"height", &out.h}}) {
    const Json* v = r->contains(key) ? &(*r)[key] : nullptr;
    if (v == nullptr || !v->is_number_integer()) return std::nullopt;
    const auto n = v->get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    *field = static_cast<std::int32_t>(n);
  }
  if (out.w < 1 || out.h < 1) return std::nullopt;
  return out;
}

}  // namespace

StepResult<ScreenImage> execute_read_screen(RunContext& run, const AttemptContext& ctx,
                                            const std::optional<Rect>& region) {
  const auto guard = build_capture_window_guard(run.window());

  Json payload = Json::object();
  payload["step"] = "ReadScreen";
  payload["phase"] = "ReadScreen";
  put_context(payload, ctx);
  emit::step(run, 0, payload);
  run.traces().push("runtime.step", "read_screen", payload);

  Json args = Json::object();
  args["mode"] = "window";
  if (region)
    args["region"] = {{"x", region->x}, {"y", region->y}, {"w", region->w}, {"h", region->h}};
  emit::ui(run, "tool.invoke", "info", Json{{"tool", "read_screen"}, {"args", args}});

  // The templates are matched in the new capture's pixels while its file is being written;
  // the locate step then takes those answers.
  std::shared_ptr<const platform::Image> seen;
  tools::ToolResult result = [&] {
    const screen::CapturePixelsScope ahead(
        [&run, &seen](const std::shared_ptr<const platform::Image>& pixels) {
          seen = pixels;
          match_templates_ahead(run, pixels);
        });
    return run.invoke_tool("read_screen", guard, std::move(args));
  }();

  // A capture that happened is ours to tidy up, whatever the run does next.
  const Json* ref = result.success && result.data.is_object() && result.data.contains("image_ref")
                        ? &result.data["image_ref"]
                        : nullptr;
  if (ref != nullptr && ref->is_string()) run.captures().add(ref->get<std::string>());

  if (run.stop_requested()) {
    emit::ui(run, "tool.result", "warn",
             Json{{"tool", "read_screen"},
                  {"success", false},
                  {"error_code", "ABORTED"},
                  {"latency_ms", result.latency_ms},
                  {"data", Json{{"executed", true}}}});
    return std::unexpected(RuntimeError::stopped_by_user());
  }
  emit::ui_tool_result(run, "read_screen", result);

  if (!result.success) {
    return std::unexpected(
        RuntimeError::screen_capture_failed(result.error_code.value_or("READ_SCREEN_FAILED")));
  }
  if (ref == nullptr || !ref->is_string()) {
    return std::unexpected(
        RuntimeError::screen_capture_failed(std::string(tools::kMissingImageRef)));
  }
  return ScreenImage{ref->get<std::string>(), answered_region(result.data), std::move(seen)};
}

StepResult<void> execute_click(RunContext& run, const AttemptContext& ctx, std::int32_t x,
                               std::int32_t y, const std::optional<ChosenCandidate>& chosen) {
  if (run.stop_requested()) return std::unexpected(RuntimeError::stopped_by_user());

  Json payload = Json::object();
  payload["step"] = "ExecuteTool";
  payload["phase"] = "ExecuteTool";
  payload["tool"] = "click";
  payload["x"] = x;
  payload["y"] = y;
  put_context(payload, ctx);
  if (chosen) {
    Json c = Json::object();
    c["rank"] = chosen->rank;
    c["x"] = chosen->x;
    c["y"] = chosen->y;
    c["confidence"] = float_json(chosen->confidence);
    payload["chosen_candidate"] = c;
    payload["click_target"] = c;
  }
  emit::step(run, 0, payload);

  Json args = Json::object();
  args["x"] = x;
  args["y"] = y;
  args["button"] = "left";
  args["window"] = {{"hwnd", 0}, {"pid", static_cast<std::uint32_t>(::getpid())}};
  emit::ui(run, "tool.invoke", "info", Json{{"tool", "click"}, {"args", args}});

  if (run.stop_requested()) {
    emit::logged_tool_result(run, Json{{"tool", "click"},
                                       {"success", false},
                                       {"error_code", std::string(tools::kCancelled)},
                                       {"latency_ms", 0},
                                       {"data", Json{{"cancelled", true}}}});
    return std::unexpected(RuntimeError::stopped_by_user());
  }

  tools::ToolResult result = run.invoke_tool("click", std::nullopt, std::move(args));

  if (run.stop_requested()) {
    emit::logged_tool_result(run, Json{{"tool", "click"},
                                       {"success", false},
                                       {"error_code", "ABORTED"},
                                       {"latency_ms", result.latency_ms},
                                       {"data", Json{{"executed", true}}}});
    return std::unexpected(RuntimeError::stopped_by_user());
  }

  emit::ui_tool_result(run, "click", result);
  run.traces().push("runtime.step", "execute_tool",
                    Json{{"step", "ExecuteTool"}, {"tool", "click"}, {"x", x}, {"y", y}});

  if (!result.success) {
    return std::unexpected(
        RuntimeError::tool_dispatch_failed(result.error_code.value_or("TOOL_CLICK_FAILED")));
  }
  if (run.app() != nullptr) run.app()->click_ripple({x, y});
  return {};
}

StepResult<std::string> resolve_template_ref(std::string_view ref) {
  const std::string_view t = base::trim_unicode_space(ref);
  if (t.empty())
    return std::unexpected(RuntimeError::invalid_input(std::string(kTargetSpecMissing)));
  return std::string(t);
}

}  // namespace runtime::orchestrator
