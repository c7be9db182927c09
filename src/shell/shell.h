// The application as one object: the platform, the framework's application handle, and the
// shared state that start-up builds (the log, the click controller, the recorder, the
// updater's state, the tray icon). Commands, menus and window handlers reach everything
// through it.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/task_queue.h"
#include "click_controller/click_controller.h"
#include "framework/app_handle.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "recording/recorder_manager.h"
#include "recording/store.h"
#include "updater/state.h"

namespace hotkey {
class HotkeyService;
}

namespace shell {

// The window labels of the application's two pages.
inline constexpr std::string_view kMainLabel = "new";
inline constexpr std::string_view kOverlayLabel = "fx_overlay";

// The updater's shared state: the last update found, the package held, the endpoint
// override and the activity flags.
using UpdaterState = updater::UpdaterState;

class UsageCollector;
class Dispatcher;
class CommandTable;

// Where developer diagnostics go: standard output and standard error by default; tests
// capture them.
struct Console {
  std::function<void(std::string_view line)> out;
  std::function<void(std::string_view line)> err;

  static Console standard();
  // Writes `text` followed by a line break.
  void print_out(std::string_view text) const;
  void print_err(std::string_view text) const;
};

// What start-up calls of the hotkey subsystem. The default does nothing.
struct HotkeyHooks {
  std::function<void(framework::AppHandle&)> register_hotkeys;
  std::function<void(framework::AppHandle&)> set_active_window;
};

// How start-up sets the log up; by default the process-wide log in the application's log
// folder.
using LoggerInit = std::function<logger::Result<logger::LoggerHandle>(framework::AppHandle&)>;

class Shell {
 public:
  struct Options {
    std::shared_ptr<platform::Platform> platform;  // default: the process-wide platform
    Console console = Console::standard();
    LoggerInit init_logger;  // default: logger::init_logger
    HotkeyHooks hotkeys;
    // Environment lookup for TRACE_EVENT_LOG (tests pass their own).
    std::function<std::optional<std::string>(const char*)> getenv;
    std::size_t async_workers = 4;
  };

  Shell(std::shared_ptr<framework::AppHandle> app, Options options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  framework::AppHandle& app() const { return *app_; }
  const std::shared_ptr<framework::AppHandle>& app_shared() const { return app_; }
  platform::Platform& platform() const { return *platform_; }
  const std::shared_ptr<platform::Platform>& platform_shared() const { return platform_; }
  const Console& console() const { return options_.console; }
  const Options& options() const { return options_; }
  // The asynchronous command runtime: a fixed set of workers taking tasks in order.
  base::TaskQueue& pool() { return pool_; }

  // Shared state, present once start-up has built it.
  logger::LoggerHandle* logger() { return logger_ ? &*logger_ : nullptr; }
  click_controller::ClickController* click() { return click_ ? &*click_ : nullptr; }
  recording::RecorderManager* recorder() { return recorder_ ? &*recorder_ : nullptr; }
  UpdaterState* updater() { return updater_.get(); }
  // The kept recordings on disk; present once start-up found the data folder.
  recording::RecordingStore* recording_store() { return recording_store_.get(); }
  const std::shared_ptr<recording::RecordingStore>& recording_store_shared() const {
    return recording_store_;
  }
  // The carrier of usage events (off unless the build has a collection endpoint).
  UsageCollector& usage() { return *usage_; }
  // The hotkeys' state and threads; when the shell goes they end right after the command
  // workers, before the rest.
  hotkey::HotkeyService& hotkey_service() { return *hotkey_service_; }

  // The command dispatcher the pages call, built from `table`; a second call keeps the first.
  // The shell owns it: when the shell goes, the command workers stop first (queued calls
  // dropped, running ones finished), before anything a command reaches goes.
  Dispatcher& install_commands(CommandTable table);
  Dispatcher* dispatcher() { return dispatcher_.get(); }

  // Each keeps the first value registered, as the framework's shared state does.
  void register_logger(logger::LoggerHandle handle);
  void register_click(click_controller::ClickController controller);
  void register_recorder(recording::RecorderManager recorder);
  void register_updater(std::unique_ptr<UpdaterState> state);
  void register_recording_store(std::shared_ptr<recording::RecordingStore> store);

  // The recording a replay was started from, kept by run id so that a page loaded while it
  // runs can show which one it is.
  void note_replay(std::uint64_t run_id, std::string session_id);
  std::optional<std::string> replay_session(std::uint64_t run_id) const;

  // The settings file and template folder start-up resolved.
  std::filesystem::path config_path;
  std::filesystem::path template_root;
  // A capture is open on the overlay: shown to take the user's drag, not yet submitted,
  // cancelled or given up.
  std::atomic<bool> fx_capture_open{false};

 private:
  std::shared_ptr<framework::AppHandle> app_;
  Options options_;
  std::shared_ptr<platform::Platform> platform_;
  std::optional<logger::LoggerHandle> logger_;
  std::optional<click_controller::ClickController> click_;
  std::optional<recording::RecorderManager> recorder_;
  std::unique_ptr<UpdaterState> updater_;
  std::shared_ptr<recording::RecordingStore> recording_store_;
  base::TaskQueue pool_;
  std::unique_ptr<Dispatcher> dispatcher_;  // goes before the pool it posts to
  std::unique_ptr<UsageCollector> usage_;
  std::unique_ptr<hotkey::HotkeyService> hotkey_service_;
  mutable std::mutex replay_mu_;
  std::uint64_t replay_run_id_ = 0;
  std::string replay_session_id_;
};

}  // namespace shell
