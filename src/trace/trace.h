// Trace events: one observable step of a run (a runtime task, a tool call, a decision, a
// recording or a replay) with its run and session ids, a severity and a JSON payload.
// They go to the structured log (emit_trace_event) and, separately, to the web pages as the
// event "trace-event" (build_trace_event + emit_trace_event_to_ui).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "logger/field.h"

namespace trace {

// 0 info, 1 warn, any other value error.
using TraceSeverity = std::uint8_t;

// 0 "runtime.invoke", 1 "runtime.step", 2 (or more) "runtime.result".
using RuntimeTraceKind = std::uint8_t;

// The event that carries a TraceEvent to the pages.
inline constexpr std::string_view kTraceEventName = "trace-event";

// Target of the trace log lines.
inline constexpr std::string_view kTarget = "pavro::trace";

struct TraceEvent {
  std::string ts;  // RFC 3339 time text, as the caller gave it
  std::uint64_t run_id = 0;
  std::string session_id;
  std::string event;                   // "runtime.step", "agent.step_end", ...
  std::optional<std::string> step_id;  // null in JSON when absent
  nlohmann::json payload;              // exactly as the caller gave it
  std::string severity;                // "info", "warn" or "error"

  friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};

// The JSON form sent to the pages: ts, run_id, session_id, event, step_id, payload, severity,
// in this order.
framework::Json trace_event_json(const TraceEvent& event);

// "info", "warn" or "error".
std::string_view severity_text(TraceSeverity severity);
// INFO, WARN or ERROR.
logger::Level severity_level(TraceSeverity severity);

// A TraceEvent holding exactly these values (no clock is read, nothing is wrapped).
TraceEvent build_trace_event(std::string_view ts, std::uint64_t run_id, std::string_view session_id,
                             std::string_view event, std::optional<std::string_view> step_id,
                             nlohmann::json payload, std::string_view severity);

// Writes one log line "trace event" at the severity's level with the fields event, ts (now,
// UTC), run_id, session_id, severity, step_id and payload (a payload that is not an object is
// wrapped as {"value": payload}). Never fails; sends nothing to the pages.
void emit_trace_event(std::string_view session_id, std::uint64_t run_id, std::string_view event,
                      TraceSeverity severity, std::optional<std::string_view> step_id,
                      nlohmann::json payload);

// Sends `event` to every window as "trace-event". A failure is printed to standard error,
// never returned; with trace diagnostics on (TRACE_EVENT_LOG), attempts and successes are
// printed too.
void emit_trace_event_to_ui(framework::AppHandle& app, const TraceEvent& event);

// "tool.invoke" (result false) or "tool.result" (result true).
void emit_tool_event_with_session_id(std::string_view session_id, std::uint64_t run_id, bool result,
                                     TraceSeverity severity,
                                     std::optional<std::string_view> step_id,
                                     nlohmann::json payload);
// "runtime.invoke", "runtime.step" or "runtime.result" by `kind`.
void emit_runtime_event_with_session_id(std::string_view session_id, std::uint64_t run_id,
                                        RuntimeTraceKind kind, TraceSeverity severity,
                                        std::optional<std::string_view> step_id,
                                        nlohmann::json payload);
// "decision.invoke" or "decision.result".
void emit_decision_event_with_session_id(std::string_view session_id, std::uint64_t run_id,
                                         bool result, TraceSeverity severity,
                                         std::optional<std::string_view> step_id,
                                         nlohmann::json payload);
// "decision.multi.invoke" or "decision.multi.result".
void emit_multi_decision_event_with_session_id(std::string_view session_id, std::uint64_t run_id,
                                               bool result, TraceSeverity severity,
                                               std::optional<std::string_view> step_id,
                                               nlohmann::json payload);

// `payload` as an object (a value that is not one becomes {"value": payload}) with its member
// "agent_run_uid" set to `agent_run_uid`.
nlohmann::json with_agent_uid(nlohmann::json payload, std::string_view agent_run_uid);

// Whether trace diagnostics are on: TRACE_EVENT_LOG is "1" or "true" in any letter case (not
// trimmed). Read once per process.
bool trace_event_logging_enabled();
// The same rule for one value (null: the variable is not set).
bool trace_switch_value_enabled(const char* value);

// The next run id of this process: 1, 2, 3, ...
std::uint64_t new_run_id();

// A new random version-4 UUID in hyphenated lower-case form.
std::string new_uuid_v4();

}  // namespace trace
