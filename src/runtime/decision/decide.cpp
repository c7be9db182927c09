#include "runtime/decision/decide.h"

#include "runtime/numeric.h"
#include "trace/trace.h"

namespace decision {

NextAction next_action_rule(const NextActionInput& in) {
  if (in.has_locate && in.confidence < in.threshold && in.retry_count < in.max_retry)
    return Wait{300};
  if (in.has_locate && in.confidence >= in.threshold) return Click{in.x, in.y};
  if (in.retry_count >= in.max_retry) return Abort{"locate_failed"};
  return RetryLocate{};
}

NextAction decide_next_action(const NextActionInput& in, const runtime::RuntimeTaskSpec& spec,
                              runtime::TraceList& traces) {
  using runtime::Json;
  Json invoke = Json::object();
  invoke["retry_count"] = in.retry_count;
  invoke["max_retry"] = in.max_retry;
  invoke["has_locate"] = in.has_locate;
  invoke["threshold"] = runtime::float_json(in.threshold);
  invoke["confidence"] = in.has_locate ? runtime::float_json(in.confidence) : Json(nullptr);
  trace::emit_decision_event_with_session_id(spec.session_id, spec.run_id, false, 0, spec.step(),
                                             std::move(invoke));

  NextAction action = next_action_rule(in);

  Json details = Json::object();
  if (const auto* c = std::get_if<Click>(&action)) {
    details["x"] = c->x;
    details["y"] = c->y;
  } else if (const auto* w = std::get_if<Wait>(&action)) {
    details["ms"] = w->ms;
  } else if (const auto* a = std::get_if<Abort>(&action)) {
    details["reason"] = a->reason;
  }
  Json result = Json::object();
  result["action"] = std::string(action_name(action));
  result["details"] = std::move(details);
  trace::emit_decision_event_with_session_id(spec.session_id, spec.run_id, true, 0, spec.step(),
                                             std::move(result));

  Json record = Json::object();
  record["action"] = std::string(action_name(action));
  traces.push("decision.result", "decide_next_action", std::move(record));
  return action;
}

}  // namespace decision
