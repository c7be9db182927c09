#include "runtime/commands.h"

#include <atomic>
#include <cstdio>
#include <exception>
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

// ---- TaskRunner ----------------------------------------------------------------------------

TaskRunner::~TaskRunner() {
  std::list<Job> jobs;
  {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return active_ == 0; });
    jobs = std::move(jobs_);
  }
  // Every job is done; destroying the list joins their threads.
}

std::list<TaskRunner::Job> TaskRunner::take_finished_locked() {
  std::list<Job> finished;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), jobs_, it);
    it = next;
  }
  return finished;
}

std::expected<void, std::string> TaskRunner::spawn(std::move_only_function<void()> job) {
  std::list<Job> finished;  // joined once the lock is released
  std::lock_guard lock(mu_);
  finished = take_finished_locked();
  const auto slot = jobs_.emplace(jobs_.end());
  try {
    // The new thread waits for the lock before it marks its job done, so `slot` is filled in
    // by then.
    slot->thread = std::jthread([this, slot, job = std::move(job)]() mutable {
      job();
      job = nullptr;  // the job's captures go before the runner counts it done
      std::lock_guard done_lock(mu_);
      slot->done = true;
      --active_;
      idle_.notify_all();
    });
  } catch (const std::system_error& e) {
    jobs_.erase(slot);
    return std::unexpected(std::string(e.what()));
  }
  ++active_;
  return {};
}

bool TaskRunner::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, timeout, [&] { return active_ == 0; });
}

std::size_t TaskRunner::active() const {
  std::lock_guard lock(mu_);
  return active_;
}

TaskRunner& TaskRunner::process() {
  static TaskRunner* runner = new TaskRunner();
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

  TaskRunner& runner = options.runner != nullptr ? *options.runner : TaskRunner::process();
  auto started =
      runner.spawn([app = &app, spec = std::move(spec), registration = std::move(registration),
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
