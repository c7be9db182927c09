#include "tools/builtins/focus_window.h"

namespace tools::builtins {

ToolSchema FocusWindowTool::schema() const {
  return {"focus_window", "focus target window",
          Json{{"type", "object"},
               {"properties", {{"window", plain_window_schema("window info")}}},
               {"required", {"window"}}}};
}

ToolResult FocusWindowTool::invoke(const ToolContext&, Json args) const {
  Stopwatch watch(platform_.get().clock());
  auto fail = [&](std::string_view code) {
    return ToolResult::fail(std::string(code), watch.elapsed_ms());
  };

  auto spec = window_spec_from_args(args);
  if (!spec) return fail("INVALID_WINDOW_SPEC");
  args = nullptr;
  if (!spec->pid && spec->exe.empty())
    return fail(spec->hwnd ? "MISSING_PID" : "WINDOW_MISSING_INFO");

  auto started = guard_->validate_for_start(*spec);
  if (!started) return fail(std::string(guard_error_code(started.error())));
  return ToolResult::ok(Json{{"hwnd", started->hwnd}, {"pid", started->pid}, {"status", "focused"}},
                        watch.elapsed_ms());
}

}  // namespace tools::builtins
