#include "recording/replay_trace.h"

#include "logger/dispatch.h"
#include "trace/trace.h"

namespace recording {

using logger::Field;
using logger::Level;

namespace {

std::string_view or_empty(const std::optional<std::string>& v) {
  return v ? std::string_view(*v) : std::string_view();
}
std::string_view or_empty(const std::optional<std::string_view>& v) {
  return v ? *v : std::string_view();
}

}  // namespace

void emit_replay_trace(framework::AppHandle& app, std::string_view session_id, std::uint64_t run_id,
                       std::string_view event, bool warn, std::optional<std::string_view> step_id,
                       Json payload) {
  trace::emit_trace_event(session_id, run_id, event, warn ? 1 : 0, step_id, payload);
  auto te = trace::build_trace_event(now_rfc3339(), run_id, session_id, event, step_id,
                                     std::move(payload), warn ? "warn" : "info");
  trace::emit_trace_event_to_ui(app, te);
}

void emit_replay_ui_trace(framework::AppHandle& app, std::string_view session_id,
                          std::uint64_t run_id, std::string_view step_id, Json payload) {
  auto te = trace::build_trace_event(now_rfc3339(), run_id, session_id, "recording.replay_step",
                                     step_id, std::move(payload), "info");
  trace::emit_trace_event_to_ui(app, te);
}

void emit_replay_result(framework::AppHandle& app, std::string_view session_id,
                        std::uint64_t run_id, std::string_view status,
                        std::optional<std::string_view> stop_reason,
                        std::optional<std::string_view> error_code, std::atomic<bool>& emitted,
                        std::uint64_t skipped_steps) {
  if (emitted.exchange(true)) return;
  logger::log_event(
      Level::Info, kReplayLogTarget, "recording replay finished",
      {Field("event", "recording_replay_result_summary"), Field("session_id", session_id),
       Field("run_id", run_id), Field("status", status),
       Field("stop_reason", or_empty(stop_reason)), Field("error_code", or_empty(error_code)),
       Field("skipped_steps", skipped_steps)});
  Json payload = {{"session_id", session_id},
                  {"run_id", run_id},
                  {"status", status},
                  {"stop_reason", stop_reason ? Json(*stop_reason) : Json()},
                  {"error_code", error_code ? Json(*error_code) : Json()},
                  {"skipped_steps", skipped_steps}};
  emit_replay_trace(app, session_id, run_id, "recording.replay_result", false, std::nullopt,
                    std::move(payload));
}

void log_replay_initial_focus(std::string_view session_id, std::uint64_t run_id,
                              std::uint64_t target_hwnd, std::uint32_t target_pid, bool success,
                              const std::optional<std::string>& error_code, const Json& result) {
  const auto text = result.dump();
  logger::log_event(
      Level::Info, kReplayLogTarget, "recording replay initial focus attempt finished",
      {Field("event", "recording_replay_initial_focus"), Field("session_id", session_id),
       Field("run_id", run_id), Field("target_hwnd", target_hwnd), Field("target_pid", target_pid),
       Field("success", success), Field("error_code", or_empty(error_code)),
       Field::debug("result", text)});
}

void log_replay_focus_failed(std::string_view session_id, std::uint64_t run_id, std::size_t index,
                             std::string_view event_type,
                             const std::optional<std::string>& error_code) {
  logger::log_event(
      Level::Warn, kReplayLogTarget, "recording replay focus failed",
      {Field("event", "recording_replay_focus_failed"), Field("session_id", session_id),
       Field("run_id", run_id), Field("index", static_cast<std::int64_t>(index)),
       Field("event_type", event_type), Field("error_code", or_empty(error_code))});
}

void log_replay_move_invoke(std::string_view session_id, std::uint64_t run_id, std::size_t index,
                            std::int32_t x, std::int32_t y, const std::optional<Json>& window) {
  const auto text = window ? "Some(" + window->dump() + ")" : std::string("None");
  logger::log_event(
      Level::Info, kReplayLogTarget, "recording replay invoking mouse_move",
      {Field("event", "recording_replay_move_invoke"), Field("session_id", session_id),
       Field("run_id", run_id), Field("index", static_cast<std::int64_t>(index)), Field("x", x),
       Field("y", y), Field::debug("window_payload", text)});
}

void log_replay_move_result(std::string_view session_id, std::uint64_t run_id, std::size_t index,
                            bool success, const std::optional<std::string>& error_code,
                            const Json& result) {
  const auto text = result.dump();
  logger::log_event(Level::Info, kReplayLogTarget, "recording replay mouse_move finished",
                    {Field("event", "recording_replay_move_result"),
                     Field("session_id", session_id), Field("run_id", run_id),
                     Field("index", static_cast<std::int64_t>(index)), Field("success", success),
                     Field("error_code", or_empty(error_code)), Field::debug("result", text)});
}

void log_replay_step_failed(std::string_view session_id, std::uint64_t run_id, std::size_t index,
                            std::string_view event_type,
                            const std::optional<std::string>& error_code) {
  logger::log_event(
      Level::Warn, kReplayLogTarget, "recording replay step failed",
      {Field("event", "recording_replay_step_failed"), Field("session_id", session_id),
       Field("run_id", run_id), Field("index", static_cast<std::int64_t>(index)),
       Field("event_type", event_type), Field("error_code", or_empty(error_code))});
}

}  // namespace recording
