// The mock agent-trace mode: "pavro --trace-mock" writes a canned agent run of eight trace
// events to ./logs and ends, without windows, settings or pages.
#pragma once

#include <span>
#include <string_view>

#include "logger/result.h"

namespace trace {

inline constexpr std::string_view kTraceMockSwitch = "--trace-mock";

// Whether one of `args` (the program path included) is exactly "--trace-mock".
bool trace_mock_requested(std::span<const std::string_view> args);
// The same for the arguments of this process.
bool trace_mock_requested();

// Sets a log up in "logs" of the current directory for the calling thread and writes the
// start line and the eight events of a mock agent run. Errors: "failed to resolve current
// dir: <reason>" or the log set-up's error text.
logger::Result<void> run_mock_agent_trace_cli();

}  // namespace trace
