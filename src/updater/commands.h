#pragma once
// The update commands as the command dispatcher calls them: check, download, download and
// install, plus the two synchronous setters (endpoints.h). Each takes the shared
// UpdaterState and what the application provides (UpdaterHost), reports through the events
// "updater.status" and "updater.payload" sent to every window, writes its diagnostics to
// standard error and to the update log, and answers a value or an UpdaterError.
//
// The asynchronous ones block the worker thread they run on for their transfers (and the
// pauses between attempts); they never touch the main thread.
//
// Wiring in the shell's command table (all callable from the main window's page only, with
// no arguments from it except where noted):
//   check_update          Async  -> check_update(host, state); answer to_json(result)
//   download_update       Async  -> download_update(host, state); answer null
//   download_and_install  Async  -> download_and_install(host, state, facts); answer null
//   set_auto_update_enabled Sync, {enabled: bool} -> set_auto_update_enabled(state, enabled)
//   set_updater_endpoints Sync, back end only (never from a page), {endpoints: text or null}
//                         -> set_updater_endpoints(state, endpoints)
// A failure is answered as the error object to_json(error) = {"error_code": code}.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/check.h"
#include "updater/download.h"
#include "updater/error.h"
#include "updater/release.h"
#include "updater/state.h"

namespace framework {
class AppHandle;
}
namespace platform {
class SystemTools;
}

namespace updater {

// Whether other work runs; an update is never installed while it does.
struct WorkFacts {
  std::function<bool()> runtime_running;  // a find-and-click task
  std::function<bool()> click_running;    // an auto-click run
  std::function<bool()> recorder_busy;    // a recording or a replay
  bool any() const;
};

// What the updater needs of the application.
struct UpdaterHost {
  // Events, the log folder, the running version and the temporary folder.
  framework::AppHandle& app;
  // The desktop's opener, which receives the package file.
  platform::SystemTools& tools;
  // Ends the application with an exit code through the framework.
  std::function<void(int)> exit_app;

  // The release API base URL and the update public key (built in; see endpoints.h,
  // signature.h), and the limits of the requests.
  std::string release_base = release_api_base_url();
  std::optional<std::string> pubkey = built_in_pubkey();
  ReleaseClientOptions release = default_release_options();
  DownloadOptions download = default_download_options();
  // After "done" the application ends this much later; the opener starts this much after
  // the package was handed to it, once the application has ended.
  std::chrono::milliseconds exit_delay{300};
  std::chrono::milliseconds open_delay{1000};
  // Where diagnostics are printed before they go to the update log (standard error).
  std::function<void(std::string_view)> print_err = print_to_stderr;

  static std::string release_api_base_url();
  static std::optional<std::string> built_in_pubkey();
  static ReleaseClientOptions default_release_options();
  static DownloadOptions default_download_options();
  static void print_to_stderr(std::string_view line);
};

// {"error_code": code}
nlohmann::json to_json(const UpdaterError& e);

// Sends "updater.status" / "updater.payload" to every window; a failure to send is ignored.
void emit_status(framework::AppHandle& app, std::string_view status);
void emit_payload(framework::AppHandle& app, const nlohmann::json& payload);

// The command `check_update`.
std::expected<UpdateCheckResult, UpdaterError> check_update(UpdaterHost& host, UpdaterState& state);

// The command `download_update`: the release of the last check, or one fetched from the
// effective endpoint, downloaded into memory, verified and held.
std::expected<void, UpdaterError> download_update(UpdaterHost& host, UpdaterState& state);
std::expected<void, UpdaterError> download_update_custom(UpdaterHost& host, UpdaterState& state,
                                                         const std::string& endpoint);

// The command `download_and_install`: refused while other work runs; downloads first when
// no verified package is held; writes the package privately, hands it to the opener, sends
// "done" and ends the application `exit_delay` later with exit code 0.
std::expected<void, UpdaterError> download_and_install(UpdaterHost& host, UpdaterState& state,
                                                       const WorkFacts& facts);

// Writes the package (install.h) and hands its path to the opener with the delay. The error
// is "UPDATER_INSTALL_FAILED".
std::expected<std::filesystem::path, UpdaterError> install_bytes(
    UpdaterHost& host, std::span<const std::uint8_t> bytes, std::string_view version,
    const std::optional<std::string>& source_url);

// Ends the application with code 0 after `exit_delay`, from the state's exit timer (at once
// when no thread can be started). An exit already scheduled stays the one that happens.
void schedule_app_exit_for_update(UpdaterHost& host, UpdaterState& state);

}  // namespace updater
