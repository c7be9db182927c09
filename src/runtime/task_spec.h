// Building a find-and-click task's description from the settings and the saved targets.
#pragma once

#include <cstdint>
#include <string>

#include "config/app_config.h"
#include "runtime/types.h"

namespace runtime {

// The task for the target named by modeState.dynamicTrack (template set id and active
// template reference, both trimmed), looked up exactly in templateSets. Without a usable
// target (no reference, no match, or a match without targetSpec) the task holds one blank
// variant, which its first locate reports as "TARGET_SPEC_MISSING". Never fails.
RuntimeTaskSpec build_runtime_task_spec(const pavro::config::AppConfig& config,
                                        std::string session_id, std::uint64_t run_id);

}  // namespace runtime
