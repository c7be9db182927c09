// The click controller: the one object through which the application clicks automatically
// and through which every subsystem reads and writes the live settings.
//
// It holds the live AppConfig (config(), lock_config(), update_config(), update_strategy())
// and runs at most one auto-click run at a time: start() checks the click target and
// launches a "click-loop" thread, stop() ends the run and settles its stop reason by
// priority. A run works on the settings snapshot taken by its start().
//
// ClickController is a shared handle: copies share one controller. Every method may be
// called from any thread. Dropping the last handle ends a run that is still going.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/locked.h"
#include "click_engine/click_engine.h"
#include "config/app_config.h"
#include "config/preference.h"
#include "config/strategy_config.h"
#include "framework/app_handle.h"
#include "platform/platform.h"
#include "safety/stop_reason.h"
#include "window_guard/window_guard.h"

namespace click_controller {

using click_engine::ClickAdapter;
using click_engine::ClickButton;
using click_engine::ClickStatus;
using pavro::config::AppConfig;
using pavro::config::PartialBehaviorConfig;
using pavro::config::PartialPreferenceConfig;
using pavro::config::PartialStrategyConfig;
using pavro::config::StrategyConfig;
using safety::SafetyStopReason;

// What the controller works with. Members left empty get the real ones: the process-wide
// platform (at construction), a PlatformClickAdapter and a SystemWindowGuard on it.
struct Environment {
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<ClickAdapter> adapter;
  std::shared_ptr<window_guard::WindowGuard> guard;
};

// Exclusive access to the live settings; the controller's settings lock is held while it
// lives.
using ConfigLock = base::LockedRef<AppConfig>;

// What one run may change of the live settings without storing the change.
struct RunOverrides {
  // Run without a maximum duration, whatever the settings hold.
  bool unlimited = false;
};

class ClickController {
 public:
  // Builds the controller, prints the start-up check of the click target and saves the
  // settings to `config_path` (a failure is printed and ignored). Never fails.
  ClickController(std::filesystem::path config_path, AppConfig config, Environment env = {});

  // The handle click ripples are shown through; replaces an earlier one.
  void attach_app_handle(std::shared_ptr<framework::AppHandle> app);

  // ---- settings ----
  AppConfig config() const;
  std::expected<ConfigLock, std::string> lock_config() const;
  StrategyConfig strategy_config() const;

  // Merges the given records into the live settings member by member, checking each, then
  // saves. A failing check answers its error and changes nothing. A valid change that cannot
  // be saved stays in the live settings and answers the save error; `unsaved`, when given,
  // then receives the live settings (and is reset otherwise).
  std::expected<AppConfig, std::string> update_config(
      const std::optional<PartialBehaviorConfig>& behavior,
      const std::optional<PartialPreferenceConfig>& preference,
      std::optional<AppConfig>* unsaved = nullptr);
  // Changes only the strategy: merged, checked, saved, and only then made live.
  std::expected<StrategyConfig, std::string> update_strategy(const PartialStrategyConfig& partial);
  // `current` with every member of `patch` put in (one level), when both are objects;
  // otherwise `patch`.
  static nlohmann::json merge_params(const nlohmann::json& current, const nlohmann::json& patch);

  // ---- runs ----
  // Starts a run on a snapshot of the live settings; Running also when a run already
  // exists (nothing is started then). Errors: "invalid strategy: {}", the window guard's
  // texts ("window guard: target window not found", ...), "failed to spawn click thread: {}".
  // `overrides` apply to this run only; the settings are left as they are.
  std::expected<ClickStatus, std::string> start(const RunOverrides& overrides = {});
  // Ends the current run (waiting for its thread), records `reason` by priority and writes
  // the stop log. Without a run, only records `reason`. Always Stopped unless the run's
  // thread failed: "failed to stop click loop: click loop thread panicked".
  std::expected<ClickStatus, std::string> stop(std::optional<SafetyStopReason> reason);
  ClickStatus status() const;
  // The id of the run in progress, 0 while none; read without taking the controller's locks.
  std::uint64_t current_run_id() const;
  // The reason recorded for the current or last run.
  std::optional<SafetyStopReason> stop_reason() const;
  void record_reason_if_higher(SafetyStopReason reason);
  // Whether `run_id` is the newest run and has not been stopped.
  bool is_run_active(std::uint64_t run_id) const;
  std::optional<std::uint64_t> elapsed_since_start() const;

  // Asks, from a run's own thread, for that run to be stopped with `reason`: the
  // controller's stopper thread stops it, unless the run has ended or a newer run has
  // started by then.
  void request_stop_from_worker(std::uint64_t run_id, SafetyStopReason reason);
  // Stops run `run_id` with DurationExceeded after `max_ms`, unless it ended first: a
  // "click-watchdog" thread owned by the run, which the run's end wakes and joins.
  void spawn_watchdog(std::uint64_t run_id, std::uint64_t max_ms);

  struct Inner;

 private:
  explicit ClickController(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  friend struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace click_controller
