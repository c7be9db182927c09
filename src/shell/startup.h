// Start-up: the ordered set-up that builds every piece of shared state, and the handlers the
// framework calls for a second launch and for the application being activated again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"

namespace shell {

class Shell;

// Runs once on the main thread when the application is ready, after the configured
// windows exist. The first fatal step's error is answered and the later steps do not run.
framework::Result<void> setup(Shell& shell);

// A second launch of the application: shows, unminimises and focuses `new`.
void on_second_instance(Shell& shell);
// The application activated again while it runs.
void on_reopen(Shell& shell);

// Before the application ends (an exit, a quit, SIGTERM): stops the click loop, every
// find-and-click task and a replay, so no input goes out while the application winds down;
// ends a recording in progress and stores it whole, and writes kept recordings whose last
// write failed. Thread-safe.
void stop_runs_for_exit(Shell& shell);

// The start-up line about the function-key mode:
// "[hotkey][fn-mode][startup] platform={}, f_keys_are_standard={None|Some(true)|Some(false)}".
std::string fn_mode_line(std::string_view platform, std::optional<bool> f_keys_are_standard);

// Whether TRACE_EVENT_LOG asks for the trace-event echo: exactly "1", or "true" in any case.
bool trace_event_log_enabled(const std::optional<std::string>& value);

// The platform name the pages see.
inline constexpr std::string_view kPlatformName = "linux";

}  // namespace shell
