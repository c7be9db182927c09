// The one entry point through which the runtime, replay and the shell run tools: builds the
// twelve tools, runs one by name with JSON arguments, and writes the call to the log as the
// trace events "tool.invoke" and "tool.result".
//
//   tools::ToolExecutor exec(session_id, run_id);
//   exec.window_guard = spec;          // optional: the window of the calls
//   exec.trace_enabled = false;        // optional: log failures only
//   tools::ToolResult r = exec.invoke("click", step_id, {{"window", {}}, {"x", 10}, {"y", 20}});
//
// Executors are short-lived and used by one thread at a time; each has its own tools, so the
// screen reader's capture cache lives exactly as long as its executor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tools/registry.h"
#include "tools/types.h"

namespace tools {

// The twelve tool names, in the order the executor registers them.
inline constexpr std::string_view kToolNames[] = {
    "click",    "focus_window", "wait",    "read_screen", "locate_target", "capture_template",
    "key_down", "key_up",       "key_tap", "type_text",   "mouse_drag",    "mouse_move",
};

class ToolExecutor {
 public:
  // Registers the twelve tools, each with its own guard and click adapter over `platform`
  // (null: the process-wide platform at each call).
  ToolExecutor(std::string session_id, std::uint64_t run_id,
               std::shared_ptr<platform::Platform> platform = nullptr);

  // Runs a tool and traces it: "tool.invoke" (info, {"tool", "args"}) before the call when
  // `trace_enabled`; "tool.result" ({"data", "error_code", "success", "tool"}, info on
  // success, warn on failure) after it when `trace_enabled` or the call failed. The key and
  // type tools' `text`, `key`, `code` and `vk_code` never reach the log (log_args).
  // An unknown name answers success false, error_code "tool '<name>' not found", data {},
  // latency 0, and is traced with a null error_code. Never fails otherwise.
  ToolResult invoke(std::string_view name, std::optional<std::string_view> step_id,
                    Json args) const;

  const std::string& session_id() const { return session_id_; }
  std::uint64_t run_id() const { return run_id_; }
  ToolRegistry& registry() { return registry_; }
  const ToolRegistry& registry() const { return registry_; }

  // Copied into every call's ToolContext.
  std::optional<WindowGuardSpec> window_guard;
  // Clear to keep successful calls out of the log (failures are always logged).
  bool trace_enabled = true;
  // Copied into every call's ToolContext: the caller's stop, which ends a "wait" early.
  std::stop_token stop;

 private:
  std::string session_id_;
  std::uint64_t run_id_ = 0;
  ToolRegistry registry_;
};

// The arguments of a call as they are written to the log. For "key_tap", "key_down",
// "key_up" and "type_text" a text `text` becomes its length in characters, and `key`, `code`
// and `vk_code` (and a `text` that is not a text) become "[redacted]", as do arguments that
// are not an object (null apart); the arguments of the other tools are copied unchanged.
Json log_args(std::string_view tool, const Json& args);

}  // namespace tools
