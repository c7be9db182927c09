// The commands that start and stop a find-and-click task, the runtime's session id and run
// ids, and the task queue that hosts the runs.
//
// A start is accepted unless the recorder is busy: it registers the run (RUNTIME_RUNNING,
// its own stop token), builds the task from the settings and hands it to a launch task,
// which waits 200 ms for the interface's listener and then runs the orchestrator on its own
// thread. A stop reaches every accepted run, also one still in its launch wait.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/task_queue.h"
#include "config/app_config.h"
#include "framework/app_handle.h"
#include "recording/recorder_manager.h"
#include "runtime/run_context.h"

namespace runtime {

// The queue that hosts the runs: each run starts at once on a thread of the queue's, and
// destroying the queue waits for its runs. The process-wide one is never destroyed, so runs
// still going at exit simply end with the process.
base::TaskQueue::Options task_runner_options();
base::TaskQueue& process_task_runner();

// The live settings, read when a task starts (ClickController::config in the application).
using SettingsSource = std::function<pavro::config::AppConfig()>;
// Makes the overlay window click-through and visible for the click ripples; never fails.
using OverlayActivator = std::function<void(framework::AppHandle&)>;

struct LaunchOptions {
  OverlayActivator activate_overlay;  // empty: no overlay
  base::TaskQueue* runner = nullptr;  // null: process_task_runner()
  RunOptions run;                     // platform and tool seams of the run
};

// The runtime's session id: a version-4 UUID made on the first accepted start.
std::string runtime_session_id();

// The run id the next accepted start will take.
std::uint64_t peek_next_run_id();

// Command run_runtime_task: "recording_active" while the recorder is busy; otherwise starts
// the task in the background and answers at once. `task_input` is only printed.
std::expected<void, std::string> run_runtime_task(framework::AppHandle& app,
                                                  const SettingsSource& settings,
                                                  const recording::RecorderManager& recorder,
                                                  std::string_view task_input,
                                                  LaunchOptions options = {});

// Command stop_runtime_task: raises the stop of every accepted run; never fails.
void stop_runtime_task(std::optional<std::string_view> source);

}  // namespace runtime
