// Internal to the click controller: its state, one run's shared state, and what a
// click-loop thread is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/task_queue.h"
#include "click_controller/click_controller.h"
#include "click_controller/points.h"
#include "config/targets.h"
#include "strategy/strategy.h"

namespace click_controller {

// Diagnostics on standard output / standard error, one line each.
void say(std::string_view line);
void complain(std::string_view line);

// The text of a window-guard failure ("window guard: target window not found", ...).
std::string_view guard_error_text(window_guard::WindowGuardError e);
// The stop reason a window-guard failure ends a run with.
SafetyStopReason guard_error_reason(window_guard::WindowGuardError e);
inline constexpr std::string_view kOutsideWindowText = "window guard: target outside window bounds";

// The window of a target, if it has one (a screen point with a window, or a window-relative
// point).
const pavro::config::WindowGuardSpec* target_window(const pavro::config::TargetSpec& target);
// The guard's compact JSON, for the log.
std::string guard_json(const pavro::config::WindowGuardSpec& spec);

// Shared by a run's handle and its click-loop thread; outlives whichever ends last. The
// run's stop signal is the click-loop thread's own stop source (std::jthread).
struct RunShared {
  std::atomic<std::uint8_t> status{static_cast<std::uint8_t>(ClickStatus::Idle)};
  // Set when the loop body failed with an unexpected fault.
  std::atomic<bool> panicked{false};
};

// A stop that one of a run's own threads asks for: the click loop cannot stop its run itself
// (stopping joins it), and the watchdog is joined by the same stop.
struct StopRequest {
  std::uint64_t run_id = 0;
  SafetyStopReason reason = SafetyStopReason::DurationExceeded;
  // Set when the watchdog asks: the limit, for the watchdog's log line.
  std::optional<std::uint64_t> watchdog_max_ms;
};

// Serves the stop requests of a controller's runs on one helper thread of its own, started
// on the first request and joined when the controller goes. It waits for requests without
// a time limit: it costs nothing while no run asks.
class RunStopper {
 public:
  using Handler = std::function<void(const StopRequest&)>;
  explicit RunStopper(Handler handler) : handler_(std::move(handler)) {}
  RunStopper(const RunStopper&) = delete;
  RunStopper& operator=(const RunStopper&) = delete;

  // Queues `r`; false when no helper thread could be started (the request is dropped).
  bool post(StopRequest r) {
    return queue_.post([this, r] { handler_(r); }).has_value();
  }
  // Ends the helper thread; requests still queued are dropped. Not from the helper itself.
  void shutdown() { queue_.stop(); }

 private:
  Handler handler_;
  base::TaskQueue queue_{{.max_threads = 1, .name = "click-stopper"}};
};

// One run, owned by the controller from start() until stop() takes it. Both threads belong
// to the run: stop() requests their stop and joins them.
struct ClickLoopHandle {
  std::uint64_t run_id = 0;
  std::shared_ptr<RunShared> shared;
  std::jthread thread;
  std::jthread watchdog;  // only with a maximum duration
};

// What the click-loop thread works with.
struct LoopParams {
  std::optional<std::uint64_t> max_duration_ms;
  strategy::StrategyRunner runner;
  std::optional<pavro::config::WindowGuardSpec> window;
  std::shared_ptr<framework::AppHandle> app;
  pavro::config::TargetSpec target;
  std::shared_ptr<RunShared> shared;
  // The controller's, which joins this thread before it goes.
  RunStopper* stopper = nullptr;
  std::shared_ptr<ClickAdapter> adapter;
  std::shared_ptr<window_guard::WindowGuard> guard;
  std::shared_ptr<platform::Platform> platform;
  std::uint64_t run_id = 0;
  ClickPoint point;
  ClickButton button = ClickButton::Left;
  // The click thread's own: whether this tick's pointer position could be read.
  bool pointer_read = false;
};

// The click-loop thread's body; `stop` is the run's stop.
void run_click_loop(std::stop_token stop, LoopParams params);

// Waits for `deadline` on `clock` in one absolute wait: true when it has passed, false as
// soon as the run's stop is requested.
bool wait_until_deadline(platform::Clock& clock, const std::stop_token& stop,
                         platform::Instant deadline);

struct ClickController::Inner : std::enable_shared_from_this<Inner> {
  std::filesystem::path config_path;
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<ClickAdapter> adapter;
  std::shared_ptr<window_guard::WindowGuard> guard;

  // Lock order: loop_mu first, then any one of the others.
  mutable std::mutex loop_mu;
  std::optional<ClickLoopHandle> loop_handle;
  std::atomic<std::uint64_t> run_counter{0};
  mutable std::mutex reason_mu;
  std::optional<SafetyStopReason> recorded_reason;
  mutable std::mutex started_mu;
  std::optional<platform::Instant> started_at;
  mutable std::mutex config_mu;
  AppConfig live_config;
  std::atomic<std::uint64_t> current_run_id{0};
  mutable std::mutex app_mu;
  std::shared_ptr<framework::AppHandle> app_handle;
  // Stops asked for by the runs' own threads.
  RunStopper stopper{[this](const StopRequest& r) { serve_stop_request(r); }};
  // A loop thread that asked for its own stop cannot join itself: it is kept here and joined
  // when another takes its place or the controller goes.
  std::jthread retired_loop;

  ~Inner();

  ClickController handle() { return ClickController(shared_from_this()); }

  // stop() with loop_mu held by `lock`.
  std::expected<ClickStatus, std::string> stop_locked(std::optional<SafetyStopReason> reason);
  // Stops run `run_id` only if it is still the current run, deciding under the lock.
  // `before_stop` runs under the lock just before the stop (the watchdog's log line).
  template <class F>
  void stop_run_if_current(std::uint64_t run_id, SafetyStopReason reason, F&& before_stop) {
    std::lock_guard lock(loop_mu);
    if (!loop_handle || loop_handle->run_id != run_id) return;
    before_stop();
    (void)stop_locked(reason);
  }
  std::optional<std::uint64_t> elapsed_since_start() const;
  void record_reason_if_higher(SafetyStopReason reason);
  void serve_stop_request(const StopRequest& r);
};

}  // namespace click_controller
