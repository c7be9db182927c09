#include "updater/commands.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "framework/app_handle.h"
#include "platform/clock.h"
#include "platform/system_tools.h"
#include "updater/endpoints.h"
#include "updater/install.h"
#include "updater/log.h"
#include "updater/semver.h"
#include "updater/signature.h"
#include "updater/text_format.h"

namespace updater {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json();
}

nlohmann::json error_payload(std::string_view code) { return {{"error_code", std::string(code)}}; }

// Standard error first, then the update log.
LogLine log_line(UpdaterHost& host) {
  return [&host](const std::string& line) {
    if (host.print_err) host.print_err(line);
    log_to_file(host.app, line);
  };
}

Reporter reporter(UpdaterHost& host) {
  return {[&host](std::string_view status) { emit_status(host.app, status); },
          [&host](const nlohmann::json& payload) { emit_payload(host.app, payload); },
          log_line(host)};
}

// Sends "error" and its payload, then answers the error.
std::unexpected<UpdaterError> report_error(UpdaterHost& host, std::string_view code) {
  emit_status(host.app, "error");
  emit_payload(host.app, error_payload(code));
  return std::unexpected(UpdaterError::make(code));
}

std::unexpected<UpdaterError> quiet_error(std::string_view code) {
  return std::unexpected(UpdaterError::make(code));
}

nlohmann::json zero_progress() { return {{"downloaded_bytes", 0}, {"progress", 0}}; }

// The release a download may reuse: the last update found, with both URL and signature.
std::optional<ResolvedRelease> resolved_release_from_state(const UpdaterState& state) {
  auto last = state.last_update();
  if (!last || !last->url || !last->signature) return std::nullopt;
  return ResolvedRelease{last->version, last->notes, *last->url, *last->signature};
}

// A build without a release endpoint asks no server: the command answers at once, without
// events, so the page stays calm.
bool refuse_unconfigured(UpdaterHost& host) {
  if (!host.release_base.empty()) return false;
  log_line(host)("[Updater] no release endpoint in this build; nothing is checked");
  return true;
}

}  // namespace

bool WorkFacts::any() const {
  return (runtime_running && runtime_running()) || (click_running && click_running()) ||
         (recorder_busy && recorder_busy());
}

std::string UpdaterHost::release_api_base_url() { return release_api_base(); }

std::optional<std::string> UpdaterHost::built_in_pubkey() { return resolve_pubkey(); }

ReleaseClientOptions UpdaterHost::default_release_options() {
  ReleaseClientOptions options;
#ifdef PAVRO_TEST_HOOKS
  if (const char* ca = std::getenv("PAVRO_UPDATER_CA_FILE"); ca && *ca) {
    options.limits.ca_file = ca;
  }
#endif
  return options;
}

DownloadOptions UpdaterHost::default_download_options() {
  DownloadOptions options;
  options.limits = default_release_options().limits;
  return options;
}

void UpdaterHost::print_to_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

nlohmann::json to_json(const UpdaterError& e) { return error_payload(e.error_code); }

void emit_status(framework::AppHandle& app, std::string_view status) {
  (void)app.emit("updater.status", std::string(status));
}

void emit_payload(framework::AppHandle& app, const nlohmann::json& payload) {
  (void)app.emit("updater.payload", payload);
}

std::expected<UpdateCheckResult, UpdaterError> check_update(UpdaterHost& host,
                                                            UpdaterState& state) {
  if (refuse_unconfigured(host)) return quiet_error(kNotConfigured);
  // The endpoint is read once, at the start; a change during the check does not affect it.
  const std::string endpoint = resolve_effective_api_endpoint(state, host.release_base);
  return check_update(state, endpoint, host.app.package_version(), host.release, reporter(host));
}

std::expected<void, UpdaterError> download_update(UpdaterHost& host, UpdaterState& state) {
  if (refuse_unconfigured(host)) return quiet_error(kNotConfigured);
  const std::string endpoint = resolve_effective_api_endpoint(state, host.release_base);
  log_line(host)(detail::fill("[Updater] download_update using api endpoint: {}", endpoint));
  return download_update_custom(host, state, endpoint);
}

std::expected<void, UpdaterError> download_update_custom(UpdaterHost& host, UpdaterState& state,
                                                         const std::string& endpoint) {
  FlagClaim claim(state.downloading);
  if (!claim) return report_error(host, kDownloadFailed);
  const LogLine log = log_line(host);
  state.clear_downloaded();
  emit_status(host.app, "downloading");
  emit_payload(host.app, zero_progress());

  std::optional<ResolvedRelease> release = resolved_release_from_state(state);
  if (!release) {
    auto fetched = resolve_release_from_api(endpoint, host.release, log);
    if (!fetched) return report_error(host, fetched.error().error_code);
    release = std::move(*fetched);
  }
  log(detail::fill("[Updater] download target: version={} url={} signature_b64_len={}",
                   release->version, truncate_for_log(release->url, 200),
                   release->signature.size()));
  // A download that fails forgets its release: the next one asks the release API again
  // instead of fetching the same package (or checking the same signature) once more.
  struct ForgetOnFailure {
    UpdaterState& state;
    const ResolvedRelease& release;
    bool done = false;
    ~ForgetOnFailure() {
      if (!done) state.forget_last_update(release.url, release.signature);
    }
  } forget{state, *release};

  const auto running = parse_semver(host.app.package_version());
  if (!running) return quiet_error(kCheckFailed);
  const auto offered = parse_version_str(release->version);
  if (!offered) return quiet_error(kCheckFailed);
  // Only a newer release is fetched: an older or the same one is never installed again.
  if (!is_newer(*offered, *running)) return report_error(host, kCheckFailed);

  state.set_last_update({release->version, release->notes, release->url, release->signature});
  emit_payload(host.app, {{"notes", text_or_null(release->notes)}, {"version", release->version}});

  auto package = download_package(
      release->url, host.download,
      [&host](const DownloadProgress& p) {
        emit_payload(host.app,
                     {{"content_length",
                       p.content_length ? nlohmann::json(*p.content_length) : nlohmann::json()},
                      {"downloaded_bytes", p.downloaded_bytes},
                      {"progress", p.progress ? nlohmann::json(*p.progress) : nlohmann::json()}});
      },
      log);
  if (!package) {
    if (package.error().bad_status) return report_error(host, package.error().error.error_code);
    return std::unexpected(package.error().error);
  }
  log(detail::fill("[Updater] download complete: bytes={} sha256={}", package->bytes.size(),
                   package->digests.sha256_hex));

  if (!host.pubkey) return report_error(host, kCheckFailed);
  // The signature must cover this package and its trusted comment must name this release's
  // version and file, so a validly signed older or other package is refused.
  const ExpectedPackage expected{release->version, url_file_name(release->url)};
  if (auto verified = verify_signature_bytes(package->bytes, release->signature, *host.pubkey,
                                             expected, log, &package->digests);
      !verified) {
    return report_error(host, verified.error().error_code);
  }
  forget.done = true;
  state.set_downloaded(release->version, std::move(package->bytes), release->url);
  emit_status(host.app, "available");
  emit_payload(host.app, {{"downloaded_ready", true}});
  return {};  // the claim is released here, after the events
}

std::expected<void, UpdaterError> download_and_install(UpdaterHost& host, UpdaterState& state,
                                                       const WorkFacts& facts) {
  if (facts.any()) return report_error(host, kBlockedByRuntime);
  // A package already held needs no server; one still to fetch does.
  if (!state.peek_downloaded() && refuse_unconfigured(host)) return quiet_error(kNotConfigured);
  const LogLine log = log_line(host);
  const std::string endpoint = resolve_effective_api_endpoint(state, host.release_base);
  log(detail::fill("[Updater] download_and_install using api endpoint: {}", endpoint));

  FlagClaim claim(state.installing);
  if (!claim) return report_error(host, kInstallFailed);

  auto held = state.peek_downloaded();
  if (!held) {
    emit_status(host.app, "downloading");
    emit_payload(host.app, zero_progress());
    if (auto downloaded = download_update_custom(host, state, endpoint); !downloaded) {
      return std::unexpected(downloaded.error());
    }
    held = state.peek_downloaded();
    if (!held) return quiet_error(kInstallFailed);
  }

  emit_status(host.app, "installing");
  emit_payload(host.app, {{"progress", 100}});
  const auto installed = install_bytes(host, *held->bytes, held->version, held->source_url);
  if (!installed) return report_error(host, installed.error().error_code);

  state.clear_downloaded();
  emit_status(host.app, "done");
  schedule_app_exit_for_update(host, state);
  return {};  // the claim is released here, after the events
}

std::expected<std::filesystem::path, UpdaterError> install_bytes(
    UpdaterHost& host, std::span<const std::uint8_t> bytes, std::string_view /*version*/,
    const std::optional<std::string>& source_url) {
  const auto temp = host.app.temp_dir();
  if (!temp) return quiet_error(kInstallFailed);
  const auto path = write_private_package(*temp, bytes);
  if (!path) return quiet_error(kInstallFailed);
  const LogLine log = log_line(host);
  log(detail::fill("[Updater] mac install launch: path={} source_url={}", path->string(),
                   source_url.value_or("")));
  log(detail::fill("[Updater] mac installer scheduled after exit: path={}", path->string()));
  // The opener gets the path as its one argument, from a process that outlives this one.
  if (auto opened = host.tools.open(path->string(), host.open_delay); !opened) {
    log(detail::fill("[Updater] opener failed: {}", opened.error()));
    return quiet_error(kInstallFailed);
  }
  return *path;
}

void schedule_app_exit_for_update(UpdaterHost& host, UpdaterState& state) {
  auto exit_app = host.exit_app;
  const auto delay = host.exit_delay;
  if (!exit_app || state.exit_timer.joinable()) return;
  try {
    state.exit_timer = std::jthread([exit_app, delay](std::stop_token stop) {
      platform::SteadyClock clock;
      if (clock.sleep_for(delay, stop)) exit_app(0);
    });
  } catch (const std::system_error&) {
    exit_app(0);  // no thread: the application still ends
  }
}

}  // namespace updater
