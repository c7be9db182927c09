#include "trace/trace.h"

#include <uuid/uuid.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/utc_time.h"
#include "logger/dispatch.h"
#include "logger/format.h"

namespace trace {
namespace {

void print_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::atomic<std::uint64_t> g_next_run_id{1};

// {"value": value}
nlohmann::json wrap_value(nlohmann::json value) {
  nlohmann::json object = nlohmann::json::object();
  object["value"] = std::move(value);
  return object;
}

}  // namespace

framework::Json trace_event_json(const TraceEvent& event) {
  framework::Json json = framework::Json::object();
  json["ts"] = event.ts;
  json["run_id"] = event.run_id;
  json["session_id"] = event.session_id;
  json["event"] = event.event;
  json["step_id"] = event.step_id ? framework::Json(*event.step_id) : framework::Json(nullptr);
  json["payload"] = event.payload;
  json["severity"] = event.severity;
  return json;
}

std::string_view severity_text(TraceSeverity severity) {
  switch (severity) {
    case 0:
      return "info";
    case 1:
      return "warn";
    default:
      return "error";
  }
}

logger::Level severity_level(TraceSeverity severity) {
  switch (severity) {
    case 0:
      return logger::Level::Info;
    case 1:
      return logger::Level::Warn;
    default:
      return logger::Level::Error;
  }
}

TraceEvent build_trace_event(std::string_view ts, std::uint64_t run_id, std::string_view session_id,
                             std::string_view event, std::optional<std::string_view> step_id,
                             nlohmann::json payload, std::string_view severity) {
  TraceEvent out;
  out.ts = ts;
  out.run_id = run_id;
  out.session_id = session_id;
  out.event = event;
  if (step_id) out.step_id = std::string(*step_id);
  out.payload = std::move(payload);
  out.severity = severity;
  return out;
}

void emit_trace_event(std::string_view session_id, std::uint64_t run_id, std::string_view event,
                      TraceSeverity severity, std::optional<std::string_view> step_id,
                      nlohmann::json payload) {
  logger::Level level = severity_level(severity);
  if (!logger::enabled(level, kTarget)) return;
  std::string ts = base::utc_text(std::chrono::system_clock::now(), base::UtcForm::Zulu)
                       .value_or("1970-01-01T00:00:00Z");
  if (!payload.is_object()) payload = wrap_value(std::move(payload));
  logger::log_event(level, kTarget, "trace event",
                    {
                        logger::Field("event", event),
                        logger::Field("ts", ts),
                        logger::Field("run_id", run_id),
                        logger::Field("session_id", session_id),
                        logger::Field("severity", severity_text(severity)),
                        logger::Field("step_id", step_id.value_or("null")),
                        // The object as its compact text would be embedded.
                        logger::Field::json("payload", payload),
                    });
}

void emit_trace_event_to_ui(framework::AppHandle& app, const TraceEvent& event) {
  bool diagnostics = trace_event_logging_enabled();
  if (diagnostics) {
    print_stderr("[Trace] Attempting to emit trace-event: " + event.event +
                 " for run_id: " + std::to_string(event.run_id) + "\n");
  }
  auto sent = app.emit(kTraceEventName, trace_event_json(event));
  if (!sent) {
    print_stderr("[Trace] Failed to emit trace-event via app handle: " + sent.error() + "\n");
  } else if (diagnostics) {
    print_stderr("[Trace] Successfully emitted trace-event via app handle\n");
  }
}

void emit_tool_event_with_session_id(std::string_view session_id, std::uint64_t run_id, bool result,
                                     TraceSeverity severity,
                                     std::optional<std::string_view> step_id,
                                     nlohmann::json payload) {
  emit_trace_event(session_id, run_id, result ? "tool.result" : "tool.invoke", severity, step_id,
                   std::move(payload));
}

void emit_runtime_event_with_session_id(std::string_view session_id, std::uint64_t run_id,
                                        RuntimeTraceKind kind, TraceSeverity severity,
                                        std::optional<std::string_view> step_id,
                                        nlohmann::json payload) {
  std::string_view name = kind == 0   ? "runtime.invoke"
                          : kind == 1 ? "runtime.step"
                                      : "runtime.result";
  emit_trace_event(session_id, run_id, name, severity, step_id, std::move(payload));
}

void emit_decision_event_with_session_id(std::string_view session_id, std::uint64_t run_id,
                                         bool result, TraceSeverity severity,
                                         std::optional<std::string_view> step_id,
                                         nlohmann::json payload) {
  emit_trace_event(session_id, run_id, result ? "decision.result" : "decision.invoke", severity,
                   step_id, std::move(payload));
}

void emit_multi_decision_event_with_session_id(std::string_view session_id, std::uint64_t run_id,
                                               bool result, TraceSeverity severity,
                                               std::optional<std::string_view> step_id,
                                               nlohmann::json payload) {
  emit_trace_event(session_id, run_id, result ? "decision.multi.result" : "decision.multi.invoke",
                   severity, step_id, std::move(payload));
}

nlohmann::json with_agent_uid(nlohmann::json payload, std::string_view agent_run_uid) {
  if (!payload.is_object()) payload = wrap_value(std::move(payload));
  payload["agent_run_uid"] = std::string(agent_run_uid);
  return payload;
}

bool trace_switch_value_enabled(const char* value) {
  if (value == nullptr) return false;
  std::string_view v(value);
  if (v == "1") return true;
  if (v.size() != 4) return false;
  static constexpr std::string_view kTrue = "true";
  for (std::size_t k = 0; k < 4; ++k) {
    char c = v[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[k]) return false;
  }
  return true;
}

bool trace_event_logging_enabled() {
  static const bool enabled = trace_switch_value_enabled(std::getenv("TRACE_EVENT_LOG"));
  return enabled;
}

std::uint64_t new_run_id() { return g_next_run_id.fetch_add(1, std::memory_order_relaxed); }

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace trace
