#include "runtime/commands.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/orchestrator.h"
#include "runtime/task_spec.h"
#include "trace/trace.h"

namespace runtime {

namespace {

void eprint(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::atomic<std::uint64_t> NEXT_RUN_ID{1};
std::once_flag session_once;
std::string* SESSION_ID = nullptr;  // set once, never freed

constexpr auto kListenerWait = std::chrono::milliseconds(200);

}  // namespace

// ---- the runs' queue ------------------------------------------------------------------------

base::TaskQueue::Options task_runner_options() {
  return {.max_threads = base::TaskQueue::kUnbounded,
          .name = "pavro-runtime",
          .at_destruction = base::TaskQueue::Pending::run};
}

base::TaskQueue& process_task_runner() {
  static base::TaskQueue* runner = new base::TaskQueue(task_runner_options());
  return *runner;
}

// ---- ids -----------------------------------------------------------------------------------

std::string runtime_session_id() {
  std::call_once(session_once, [] { SESSION_ID = new std::string(trace::new_uuid_v4()); });
  return *SESSION_ID;
}

std::uint64_t peek_next_run_id() { return NEXT_RUN_ID.load(); }

// ---- commands ------------------------------------------------------------------------------

namespace {

// Runs the task and makes sure a result reaches the interface even when the run faults.
void launch(framework::AppHandle* app, RuntimeTaskSpec spec, RunRegistration registration,
            RunOptions options) {
  platform::Platform& p = options.platform ? *options.platform : platform::current();
  eprint("[Backend] Waiting 200ms for frontend listener to initialize...");
  p.clock().sleep_for(kListenerWait);
  eprint("[Backend] Calling orchestrator::run_runtime_task...");
  try {
    const RuntimeResult result =
        orchestrator::run_runtime_task(spec, app, registration.token(), options);
    if (result.status == RuntimeStatus::Failed && result.error) {
      const std::string text = result.error->display();
      eprint("[Backend] orchestrator failed with error: " + text);
      eprint("[Backend] orchestrator failed: " + text);
    } else {
      eprint("[Backend] orchestrator completed successfully");
    }
  } catch (const std::exception& e) {
    eprint(std::string("[Backend] orchestrator failed: orchestrator join failed: ") + e.what());
    RunContext run(spec, app, registration.token(), options);
    RuntimeResult r;
    r.status = RuntimeStatus::Failed;
    r.final_action = decision::Abort{std::string(kRuntimeInternalError)};
    orchestrator::emit_runtime_result(run, r, run.clock().now(), 0, 0,
                                      std::string(kRuntimeInternalError), std::nullopt);
  }
  registration.reset();  // RUNTIME_RUNNING drops once the last run has reported its end
}

}  // namespace

std::expected<void, std::string> run_runtime_task(framework::AppHandle& app,
                                                  const SettingsSource& settings,
                                                  const recording::RecorderManager& recorder,
                                                  std::string_view task_input,
                                                  LaunchOptions options) {
  eprint("[Backend] run_runtime_task called with task_input: " + std::string(task_input));
  if (recorder.is_busy()) return std::unexpected(std::string("recording_active"));

  // Registered before anything else, so that a stop sent from now on reaches this run.
  RunRegistration registration = register_run();

  if (options.activate_overlay) options.activate_overlay(app);
  const std::string session = runtime_session_id();
  const std::uint64_t run_id = NEXT_RUN_ID.fetch_add(1);
  eprint("[Backend] Starting runtime task with run_id: " + std::to_string(run_id) +
         ", session_id: " + session);

  pavro::config::AppConfig config = settings ? settings() : pavro::config::AppConfig::defaults();
  RuntimeTaskSpec spec = build_runtime_task_spec(config, session, run_id);

  base::TaskQueue& runner = options.runner != nullptr ? *options.runner : process_task_runner();
  auto started =
      runner.post([app = &app, spec = std::move(spec), registration = std::move(registration),
                   run = std::move(options.run)]() mutable {
        launch(app, std::move(spec), std::move(registration), std::move(run));
      });
  if (!started) return std::unexpected("failed to start runtime task: " + started.error());
  return {};
}

void stop_runtime_task(std::optional<std::string_view> source) {
  const std::string_view who = source ? *source : std::string_view("unknown");
  eprint("[Backend] stop_runtime_task called (source=" + std::string(who) +
         ") - setting stop flag");
  request_stop_all();
  eprint("[Backend] stop flag set, waiting for orchestrator runtime.result");
}

}  // namespace runtime
