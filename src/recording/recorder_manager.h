// The single recorder of the application: its Idle, Recording or Replaying state behind one
// lock. is_busy() is what keeps a runtime task, an auto-click run or another recording from
// starting while a recording or a replay is in progress.
//
// A recording listens to global input through the hook (recording/hook.h); a consumer
// thread turns each hook message into a stored RecordedEvent until the recording stops.
// Replays run on a thread of their own (recording/replay.h) while the state is Replaying,
// so a replay's own posted input is never recorded.
//
// RecorderManager is a shared handle: copies share one recorder. Every method may be called
// from any thread. Lock order: the recorder lock before the click controller's (a start
// reads the hotkeys while it holds the recorder lock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/locked.h"
#include "base/task_queue.h"
#include "config/hotkey.h"
#include "framework/app_handle.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "recording/hook.h"
#include "recording/replay_options.h"
#include "recording/types.h"

namespace recording {

struct Idle {};

// Set once the recording consumer has taken every message its hook sent (the hook's last
// message, or the channel's end), so that a stop can wait for the input still queued.
class ConsumerDrained {
 public:
  void signal() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }
  // Answers whether the consumer drained within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

// A hook-driven recording is in progress.
struct Recording {
  platform::Instant started{};
  // Exchanged to true when the recording's result is produced.
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  RecordingSession session{};
  // Present from the start until a stop (or the recording's bound) takes it out.
  std::shared_ptr<HookHandle> hook{};
  // The configured start/stop and record hotkeys at the start, canonical; their presses
  // and releases are not recorded.
  std::optional<std::string> start_stop_hotkey{};
  std::optional<std::string> record_hotkey{};
  std::shared_ptr<ConsumerDrained> drained = std::make_shared<ConsumerDrained>();
  // Rough bytes held by the stored events.
  std::size_t event_bytes = 0;
  // Set when the recording reached its bound ("event_limit" or "memory_limit"): the hook is
  // stopped, the events so far are kept, and the next stop answers them with this reason.
  std::optional<std::string> limit_reason{};
};

// A replay runs.
struct Replaying {
  std::uint64_t run_id = 0;
  // The replay's stop: every wait of the replay wakes at once when it is requested, and
  // whoever asks whether a stop was asked for reads it here.
  std::shared_ptr<std::stop_source> stop_source = std::make_shared<std::stop_source>();
};

using RecorderState = std::variant<Idle, Recording, Replaying>;

// The contents of the recorder's lock.
struct RecorderInner {
  RecorderState state = Idle{};
  std::uint64_t hook_keyboard_events = 0;
  std::uint64_t hook_mouse_events = 0;
  bool hook_driven = false;
};

// Exclusive access to the recorder; its lock is held while this lives.
using RecorderLock = base::LockedRef<RecorderInner>;

// How long a recording may grow. Past either bound it stops taking input and keeps every
// event recorded so far.
struct RecordingLimits {
  std::size_t max_events = 2'000'000;
  std::size_t max_bytes = std::size_t{2} << 30;  // rough bytes of the stored events
};

// What the recorder needs of the rest of the application; every member has a default.
struct RecorderEnvironment {
  // The desktop; null: platform::current() at each use.
  std::shared_ptr<platform::Platform> platform{};
  // The configured hotkeys, read at each recording start (the shell reads them from the
  // click controller's live settings). Null: the defaults.
  std::function<pavro::config::HotkeyConfig()> read_hotkeys{};
  // Switches the main window out of its recording mode after a stop (the shell's window
  // operation); failures are the shell's to ignore. Null: nothing to switch.
  std::function<void()> leave_recording_mode{};
  // Keeps a stopped recording (its session without events, and its result with every event)
  // where the application keeps recordings, before the stop is answered or reported; so a
  // recording that ends with the application is kept whole. Failures are the keeper's to
  // report. Null: nothing is kept here.
  std::function<void(const RecordingSession&, const RecordingResult&)> keep_result{};
  // Runs a long task (the recording consumer, a replay) in the background. Null: a thread
  // of the recorder's own, joined by shutdown().
  std::function<void(std::move_only_function<void()>)> spawn{};
  HookOptions hook{};
  RecordingLimits limits{};
  ReplayOptions replay{};
};

class RecorderManager {
 public:
  // A new recorder, Idle.
  RecorderManager();
  explicit RecorderManager(RecorderEnvironment env);

  // True in Recording and in Replaying; reads the state under the lock.
  bool is_busy() const;

  // Takes the lock for an operation that reads or changes the state as a whole.
  RecorderLock lock() const;

  // Accepts an event from the pages: "recording not active" unless Recording; while a
  // hook-driven recording runs (every recording this recorder starts) it is discarded.
  std::expected<void, std::string> push_event(framework::AppHandle& app, RecordedEvent event);

  // Starts the hook and a recording; answers its session (status "recording", no events).
  // Errors: "recording already active", "INPUT_MONITORING_PERMISSION_DENIED",
  // "recording_hook_failed". Reports "recording.start".
  std::expected<RecordingSession, std::string> start_recording_macos(
      framework::AppHandle& app, const StartRecordingOptions& options);

  // Stops the running recording and answers its result; reports "recording.result".
  // `source` "toolbar" drops the pointer moves and clicks of the last 150 ms (the click on
  // the toolbar's stop button). Errors: "recording not active", "recording result already
  // emitted".
  std::expected<RecordingResult, std::string> stop_recording_with_reason(
      framework::AppHandle& app, std::string_view status, std::string_view stop_reason,
      std::optional<std::string_view> error_code, std::optional<std::string_view> source);

  // Starts a replay of `request` in the background and answers its run id (2000000, ...).
  // Error: "recording already active".
  std::expected<std::uint64_t, std::string> start_replay(framework::AppHandle& app,
                                                         RecordingReplayRequest request);

  // Asks the running replay to stop; the recorder stays Replaying until it has ended, which
  // is within milliseconds: a replay waiting for an event's time or for a window's focus
  // wakes at once, and one posting input ends before its next event. Any thread may call it
  // (the stop commands, the hotkeys, the application's exit). Error: "replay not active".
  std::expected<void, std::string> stop_replay();

  // Before the application goes: ends a running recording (its result reported, stop reason
  // "app_exit") or asks a running replay to stop, then waits for the recorder's background
  // threads to end. Nothing of the recorder runs afterwards.
  void shutdown(framework::AppHandle& app);

  // The application is ending (a quit, a signal, an update's restart): ends a running
  // recording as a stop would, status "completed" and stop reason "app_exit", every event
  // kept (see RecorderEnvironment::keep_result), without touching the windows, which may no
  // longer answer. Any thread may call it; answers whether a recording was ended.
  bool end_recording_for_exit(framework::AppHandle& app);

  const RecorderEnvironment& environment() const { return shared_->env; }

 private:
  struct Shared {
    mutable std::mutex mu;
    RecorderInner inner;
    // Set once the application ends: stops leave the windows alone.
    std::atomic<bool> exiting{false};
    RecorderEnvironment env;
    // The background tasks, each on a thread at once; the last handle going waits for them
    // (one going on a task's own thread lets that thread end by itself).
    base::TaskQueue tasks{{.max_threads = base::TaskQueue::kUnbounded,
                           .name = "pavro-recorder",
                           .at_destruction = base::TaskQueue::Pending::run}};
  };
  platform::Platform& plat() const;
  std::shared_ptr<platform::Platform> plat_shared() const;
  void spawn(std::move_only_function<void()> task) const;
  static void consume(RecorderManager self, framework::AppHandle* app, HookChannel::Receiver rx,
                      std::shared_ptr<ConsumerDrained> drained);
  // Stores one hook message; false when the consumer should end.
  bool handle_message(framework::AppHandle& app, const HookMessage& message);
  void reach_limit(framework::AppHandle& app, RecorderLock& lock, std::string reason);

  std::shared_ptr<Shared> shared_;
};

}  // namespace recording
