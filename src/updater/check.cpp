#include "updater/check.h"

#include "updater/semver.h"
#include "updater/text_format.h"

namespace updater {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json();
}

}  // namespace

nlohmann::json to_json(const UpdateCheckResult& r) {
  nlohmann::ordered_json j;
  j["available"] = r.available;
  j["version"] = text_or_null(r.version);
  j["notes"] = text_or_null(r.notes);
  return nlohmann::json::parse(j.dump());
}

std::expected<UpdateCheckResult, UpdaterError> check_update(UpdaterState& state,
                                                            const std::string& endpoint,
                                                            std::string_view running_version,
                                                            const ReleaseClientOptions& options,
                                                            const Reporter& report) {
  const auto refuse = [&](std::string_view code) {
    report.status("error");
    report.payload({{"error_code", std::string(code)}});
    return std::unexpected(UpdaterError::make(code));
  };
  FlagClaim claim(state.checking);
  if (!claim) return refuse(kCheckFailed);
  report.status("checking");
  report.log(detail::fill("[Updater] check_update using api endpoint: {}", endpoint));

  const auto fail = [&](const UpdaterError& e) {
    claim.release();
    report.status("error");
    report.payload({{"error_code", e.error_code}});
    report.log(detail::fill("[Updater] check_update api failed: {}", e.error_code));
    return std::unexpected(e);
  };
  const auto release = resolve_release_from_api(endpoint, options, report.log);
  if (!release) return fail(release.error());
  const auto running = parse_semver(running_version);
  const auto offered = parse_version_str(release->version);
  if (!running || !offered) return fail(UpdaterError::make(kCheckFailed));

  UpdateCheckResult result;
  if (is_newer(*offered, *running)) {
    state.set_last_update({release->version, release->notes, release->url, release->signature});
    state.clear_downloaded();
    report.status("available");
    report.payload({{"notes", text_or_null(release->notes)}, {"version", release->version}});
    result = {true, release->version, release->notes};
  } else {
    state.clear_last_update();
    state.clear_downloaded();
    report.status("done");
  }
  return result;  // the claim is released here, after the events
}

}  // namespace updater
