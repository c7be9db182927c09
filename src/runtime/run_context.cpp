#include "runtime/run_context.h"

#include <system_error>

#include "runtime/numeric.h"
#include "screen/capture.h"
#include "tools/executor.h"
#include "trace/trace.h"

namespace runtime {

namespace fs = std::filesystem;

void CaptureJanitor::add(const std::string& image_ref) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (*it == image_ref) {
      kept_.erase(it);
      break;
    }
  }
  kept_.push_back(image_ref);
  while (kept_.size() > keep_) {
    const fs::path old(kept_.front());
    kept_.pop_front();
    if (!folder_) continue;
    std::error_code ec;
    // Only our own capture files: a regular file (not a link) directly in the folder.
    if (old.parent_path() != *folder_) continue;
    const fs::file_status st = fs::symlink_status(old, ec);
    if (ec || !fs::is_regular_file(st)) continue;
    if (fs::remove(old, ec) && !ec) ++deleted_;
  }
}

RunContext::RunContext(const RuntimeTaskSpec& spec, framework::AppHandle* app, StopToken stop,
                       RunOptions options)
    : spec_(spec),
      window_(spec.window_guard),
      app_(app),
      stop_(std::move(stop)),
      options_(std::move(options)),
      traces_(options_.trace_capacity),
      captures_(
          [] {
            auto f = screen::capture_folder();
            return f ? std::optional<fs::path>(*f) : std::nullopt;
          }(),
          options_.keep_captures) {}

platform::Platform& RunContext::platform() const {
  return options_.platform ? *options_.platform : platform::current();
}

tools::ToolResult RunContext::invoke_tool(
    std::string_view tool, const std::optional<pavro::config::WindowGuardSpec>& guard,
    tools::Json args) const {
  if (options_.tools) return options_.tools(tool, guard, spec_.step(), std::move(args));
  tools::ToolExecutor executor(spec_.session_id, spec_.run_id, options_.platform);
  executor.window_guard = guard;
  return executor.invoke(tool, spec_.step(), std::move(args));
}

std::uint64_t RunContext::millis_since(platform::Instant since) const {
  return platform::whole_millis(clock().now() - since);
}

namespace emit {

void step(const RunContext& run, std::uint8_t severity, const Json& payload) {
  const RuntimeTaskSpec& spec = run.spec();
  trace::emit_runtime_event_with_session_id(spec.session_id, spec.run_id, 1, severity, spec.step(),
                                            payload);
  if (run.app() != nullptr) {
    trace::emit_trace_event_to_ui(
        *run.app(),
        trace::build_trace_event(now_rfc3339(), spec.run_id, spec.session_id, "runtime.step",
                                 spec.step(), payload, trace::severity_text(severity)));
  }
}

void ui(const RunContext& run, std::string_view event, std::string_view severity,
        const Json& payload) {
  if (run.app() == nullptr) return;
  const RuntimeTaskSpec& spec = run.spec();
  trace::emit_trace_event_to_ui(
      *run.app(), trace::build_trace_event(now_rfc3339(), spec.run_id, spec.session_id, event,
                                           spec.step(), payload, severity));
}

void logged_tool_result(const RunContext& run, const Json& payload) {
  const RuntimeTaskSpec& spec = run.spec();
  trace::emit_tool_event_with_session_id(spec.session_id, spec.run_id, true, 1, spec.step(),
                                         payload);
  ui(run, "tool.result", "warn", payload);
}

Json tool_result_payload(std::string_view tool, const tools::ToolResult& r) {
  Json j = Json::object();
  j["tool"] = std::string(tool);
  j["success"] = r.success;
  j["error_code"] = r.error_code ? Json(*r.error_code) : Json(nullptr);
  j["latency_ms"] = r.latency_ms;
  j["data"] = r.data;
  return j;
}

void ui_tool_result(const RunContext& run, std::string_view tool, const tools::ToolResult& r) {
  ui(run, "tool.result", r.success ? "info" : "warn", tool_result_payload(tool, r));
}

}  // namespace emit
}  // namespace runtime
