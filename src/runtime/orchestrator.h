// The find-and-click driver: announces a task, waits a short start delay, then clicks at the
// pointer (no target), runs the tracking loop (tracking on) or the bounded attempt loop with
// its lowered-threshold stage, and reports the end as "runtime.result".
//
// Every way out of a run, a failed focus included, builds a RuntimeResult and emits
// "runtime.result", so the interface always learns that the run ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "runtime/flags.h"
#include "runtime/run_context.h"
#include "runtime/types.h"

namespace runtime::orchestrator {

// Runs one task to its end on the calling thread. `stop` is the run's token (the stop
// command raises it); `app` may be null (traces are then only logged).
RuntimeResult run_runtime_task(const RuntimeTaskSpec& spec, framework::AppHandle* app,
                               StopToken stop, RunOptions options = {});

// The same for a caller without a registration of its own: the run registers itself for its
// duration (RUNTIME_RUNNING, stop requests).
RuntimeResult run_runtime_task(const RuntimeTaskSpec& spec, framework::AppHandle* app);

// The tracking loop, entered by the driver after its start delay.
RuntimeResult run_tracking_loop(RunContext& run, platform::Instant started);

// The "runtime.result" payload of a run.
Json runtime_result_payload(const RuntimeResult& result, std::uint64_t latency_ms,
                            std::uint32_t fallback_stage, std::uint32_t retry_count,
                            const std::optional<std::string>& last_error,
                            const std::optional<ChosenCandidate>& chosen);

// Logs "runtime.result" and sends it to the interface when the run has a handle.
void emit_runtime_result(const RunContext& run, const RuntimeResult& result,
                         platform::Instant started, std::uint32_t fallback_stage,
                         std::uint32_t retry_count, const std::optional<std::string>& last_error,
                         const std::optional<ChosenCandidate>& chosen);

// {"tool": "wait", "success": true, "latency_ms": ms, "ms": ms}.
Json wait_success_payload(std::uint32_t ms);
// {"tool": "wait", "success": false, "error_code": "CANCELLED", "latency_ms": 0, "ms": ms}.
Json wait_cancelled_payload(std::uint32_t ms);

// Effective threshold of the lowered-threshold stage: lowered toward the floor by at most
// 0.1, never raised.
float lowered_threshold(float threshold, float floor);

}  // namespace runtime::orchestrator
