// The commands that start and stop a find-and-click task, the runtime's session id and run
// ids, and the small task runner that hosts the runs.
//
// A start is accepted unless the recorder is busy: it registers the run (RUNTIME_RUNNING,
// its own stop token), builds the task from the settings and hands it to a launch task,
// which waits 200 ms for the interface's listener and then runs the orchestrator on its own
// thread. A stop reaches every accepted run, also one still in its launch wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "config/app_config.h"
#include "framework/app_handle.h"
#include "recording/recorder_manager.h"
#include "runtime/run_context.h"

namespace runtime {

// Runs blocking jobs, each on a thread of its own that the runner owns: a finished job's
// thread is joined by the next spawn, and destroying a runner waits for its jobs and joins
// them all. The process-wide one is never destroyed, so runs still going at exit simply end
// with the process.
class TaskRunner {
 public:
  TaskRunner() = default;
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts `job`; fails with the system's text when no thread can be started.
  std::expected<void, std::string> spawn(std::move_only_function<void()> job);
  // Blocks until no job runs, at most `timeout`; answers whether none runs.
  bool wait_idle(std::chrono::milliseconds timeout);
  std::size_t active() const;

  static TaskRunner& process();

 private:
  struct Job {
    bool done = false;  // set by the job's thread as its last step
    std::jthread thread;
  };
  // Takes the threads of finished jobs out of the list, for joining without the lock.
  std::list<Job> take_finished_locked();

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::list<Job> jobs_;
  std::size_t active_ = 0;
};

// The live settings, read when a task starts (ClickController::config in the application).
using SettingsSource = std::function<pavro::config::AppConfig()>;
// Makes the overlay window click-through and visible for the click ripples; never fails.
using OverlayActivator = std::function<void(framework::AppHandle&)>;

struct LaunchOptions {
  OverlayActivator activate_overlay;  // empty: no overlay
  TaskRunner* runner = nullptr;       // null: TaskRunner::process()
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
