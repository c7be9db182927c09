// The next-action decision at the end of an attempt: click, wait and look again, locate
// again, or give up.
#pragma once

#include <cstdint>

#include "runtime/decision/next_action.h"
#include "runtime/types.h"

namespace decision {

struct NextActionInput {
  bool has_locate = false;  // a candidate was selected
  float confidence = 0.0F;  // the chosen candidate's; only meaningful with has_locate
  std::int32_t x = 0;
  std::int32_t y = 0;
  float threshold = 0.0F;
  std::uint32_t retry_count = 0;
  std::uint32_t max_retry = 0;
};

// The rule alone: Wait 300 for a low confidence while retries remain; Click at or above the
// threshold; Abort "locate_failed" once retry_count reaches max_retry; else RetryLocate.
NextAction next_action_rule(const NextActionInput& in);

// The rule, logged as "decision.invoke" and "decision.result", and recorded in `traces` as
// {"decision.result", "decide_next_action", {"action"}}.
NextAction decide_next_action(const NextActionInput& in, const runtime::RuntimeTaskSpec& spec,
                              runtime::TraceList& traces);

}  // namespace decision
