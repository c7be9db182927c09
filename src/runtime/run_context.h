// What one run of the orchestrator works with besides its task: the optional application
// handle, its stop token, the platform, the way it calls the tools, its trace list and the
// captures it has written. Owned by the run's worker thread; nothing in it is shared but the
// stop token.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/targets.h"
#include "framework/app_handle.h"
#include "platform/platform.h"
#include "runtime/flags.h"
#include "runtime/types.h"
#include "tools/types.h"

namespace runtime {

// Calls one tool for the run: name, the executor's window guard (if any), the step id and
// the arguments. The default builds a fresh ToolExecutor for the call.
using ToolInvoker = std::function<tools::ToolResult(
    std::string_view tool, const std::optional<pavro::config::WindowGuardSpec>& guard,
    std::optional<std::string_view> step_id, tools::Json args)>;

// Keeps the newest capture files of a run and deletes the older ones as the run goes on, so
// a long tracking run leaves a few files for the interface instead of one per tick. Only
// regular files directly inside `folder` are ever deleted.
class CaptureJanitor {
 public:
  CaptureJanitor(std::optional<std::filesystem::path> folder, std::size_t keep)
      : folder_(std::move(folder)), keep_(keep == 0 ? 1 : keep) {}

  // Notes a capture just written; deletes the oldest kept one beyond `keep`.
  void add(const std::string& image_ref);
  const std::deque<std::string>& kept() const { return kept_; }
  std::uint64_t deleted() const { return deleted_; }

 private:
  std::optional<std::filesystem::path> folder_;
  std::size_t keep_;
  std::deque<std::string> kept_;
  std::uint64_t deleted_ = 0;
};

struct RunOptions {
  std::shared_ptr<platform::Platform> platform;  // null: platform::current() at each use
  ToolInvoker tools;                             // empty: a ToolExecutor per call
  std::size_t trace_capacity = TraceList::kDefaultCapacity;
  std::size_t keep_captures = 4;
};

class RunContext {
 public:
  RunContext(const RuntimeTaskSpec& spec, framework::AppHandle* app, StopToken stop,
             RunOptions options);

  const RuntimeTaskSpec& spec() const { return spec_; }
  // The target window as the run knows it now: the task's, until the remembered window is
  // gone and another window of the same program is found for it (find_target_window).
  const types::WindowGuardSpec& window() const { return window_; }
  void set_window(types::WindowGuardSpec w) { window_ = std::move(w); }
  framework::AppHandle* app() const { return app_; }
  bool stop_requested() const { return stop_.stop_requested(); }
  const StopToken& stop_token() const { return stop_; }
  platform::Platform& platform() const;
  platform::Clock& clock() const { return platform().clock(); }
  TraceList& traces() { return traces_; }
  CaptureJanitor& captures() { return captures_; }

  tools::ToolResult invoke_tool(std::string_view tool,
                                const std::optional<pavro::config::WindowGuardSpec>& guard,
                                tools::Json args) const;

  // Whole milliseconds since `since` on the run's clock.
  std::uint64_t millis_since(platform::Instant since) const;

 private:
  const RuntimeTaskSpec& spec_;
  types::WindowGuardSpec window_;
  framework::AppHandle* app_;
  StopToken stop_;
  RunOptions options_;
  TraceList traces_;
  CaptureJanitor captures_;
};

// Trace emission shared by the steps and the loops.
namespace emit {

// A "runtime.step" trace: logged, and sent to the interface when the run has a handle.
void step(const RunContext& run, std::uint8_t severity, const Json& payload);
// A trace sent to the interface only ("tool.invoke" / "tool.result" copies).
void ui(const RunContext& run, std::string_view event, std::string_view severity,
        const Json& payload);
// A "tool.result" logged at warn and sent to the interface at "warn".
void logged_tool_result(const RunContext& run, const Json& payload);
// {"tool", "success", "error_code", "latency_ms", "data"} of a tool's answer.
Json tool_result_payload(std::string_view tool, const tools::ToolResult& r);
// The interface copy of a tool's answer: "info" on success, "warn" on failure.
void ui_tool_result(const RunContext& run, std::string_view tool, const tools::ToolResult& r);

}  // namespace emit
}  // namespace runtime
