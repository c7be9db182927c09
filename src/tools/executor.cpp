#include "tools/executor.h"

#include "click_engine/click_engine.h"
#include "tools/builtins/capture_template.h"
#include "tools/builtins/click.h"
#include "tools/builtins/focus_window.h"
#include "tools/builtins/key_tap.h"
#include "tools/builtins/locate_target.h"
#include "tools/builtins/mouse_drag.h"
#include "tools/builtins/mouse_move.h"
#include "tools/builtins/read_screen.h"
#include "tools/builtins/type_text.h"
#include "tools/builtins/wait.h"
#include "trace/trace.h"

namespace tools {

namespace {

bool is_keyboard_tool(std::string_view tool) {
  return tool == "key_tap" || tool == "key_down" || tool == "key_up" || tool == "type_text";
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

Json log_args(std::string_view tool, const Json& args) {
  if (!is_keyboard_tool(tool)) return args;
  // Arguments that are not an object may themselves be the text or key: none of it is kept.
  if (!args.is_object()) return args.is_null() ? args : Json("[redacted]");
  Json out = args;
  for (const char* key : {"key", "code", "vk_code"})
    if (out.contains(key)) out[key] = "[redacted]";
  if (out.contains("text")) {
    Json& text = out["text"];
    if (text.is_string())
      text = char_count(text.get_ref<const std::string&>());
    else
      text = "[redacted]";
  }
  return out;
}

ToolExecutor::ToolExecutor(std::string session_id, std::uint64_t run_id,
                           std::shared_ptr<platform::Platform> platform)
    : session_id_(std::move(session_id)), run_id_(run_id), registry_(PlatformRef(platform)) {
  using namespace builtins;
  PlatformRef p(platform);
  auto guard = [&] { return std::make_shared<window_guard::SystemWindowGuard>(platform); };
  auto adapter = platform ? std::make_shared<click_engine::PlatformClickAdapter>(platform)
                          : std::make_shared<click_engine::PlatformClickAdapter>();
  registry_.register_tool(std::make_unique<ClickTool>(adapter, guard(), p));
  registry_.register_tool(std::make_unique<FocusWindowTool>(guard(), p));
  registry_.register_tool(std::make_unique<WaitTool>(p));
  registry_.register_tool(std::make_unique<ReadScreenTool>(p));
  registry_.register_tool(std::make_unique<LocateTargetTool>(p));
  registry_.register_tool(std::make_unique<CaptureTemplateTool>(p));
  registry_.register_tool(std::make_unique<KeyDownTool>(p));
  registry_.register_tool(std::make_unique<KeyUpTool>(p));
  registry_.register_tool(std::make_unique<KeyTapTool>(p));
  registry_.register_tool(std::make_unique<TypeTextTool>(p));
  registry_.register_tool(std::make_unique<MouseDragTool>(guard(), p));
  registry_.register_tool(std::make_unique<MouseMoveTool>(guard(), p));
}

ToolResult ToolExecutor::invoke(std::string_view name, std::optional<std::string_view> step_id,
                                Json args) const {
  if (trace_enabled) {
    trace::emit_trace_event(session_id_, run_id_, "tool.invoke", 0, step_id,
                            Json{{"tool", name}, {"args", log_args(name, args)}});
  }
  ToolContext ctx;
  ctx.window_guard = window_guard;
  ctx.session_id = session_id_;
  if (step_id) ctx.step_id = std::string(*step_id);
  ctx.run_id = run_id_;
  ctx.stop = stop;

  auto dispatched = registry_.dispatch(name, ctx, std::move(args));

  ToolResult result;
  if (dispatched) {
    result = std::move(*dispatched);
  } else {
    result.success = false;
    result.error_code = std::move(dispatched.error());
    result.data = Json::object();
    result.latency_ms = 0;
  }
  if (!trace_enabled && result.success) return result;

  Json error_code = nullptr;
  if (dispatched && result.error_code) error_code = *result.error_code;
  trace::emit_trace_event(session_id_, run_id_, "tool.result", result.success ? 0 : 1, step_id,
                          Json{{"tool", name},
                               {"success", result.success},
                               {"error_code", std::move(error_code)},
                               {"data", result.data}});
  return result;
}

}  // namespace tools
