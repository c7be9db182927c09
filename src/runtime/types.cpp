#include "runtime/types.h"

#include "runtime/numeric.h"

namespace runtime::types {

void TraceList::push(TraceEventRef record) {
  if (records_.size() >= capacity_) {
    records_.pop_front();
    ++dropped_;
  }
  records_.push_back(std::move(record));
}

void TraceList::push(std::string_view event, std::string_view step, Json payload) {
  push(TraceEventRef{std::string(event), std::string(step), now_rfc3339(), std::move(payload)});
}

std::string_view status_text(RuntimeStatus s) {
  switch (s) {
    case RuntimeStatus::Completed:
      return "Completed";
    case RuntimeStatus::Retried:
      return "Retried";
    case RuntimeStatus::Aborted:
      return "Aborted";
    case RuntimeStatus::Failed:
      return "Failed";
  }
  return "Failed";
}

std::optional<std::string> RuntimeResult::stop_reason() const {
  if (const auto* a = std::get_if<decision::Abort>(&final_action)) return a->reason;
  return std::nullopt;
}

}  // namespace runtime::types
