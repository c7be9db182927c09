#pragma once
// The error every update command answers with, and its codes.

#include <string>
#include <string_view>

namespace updater {

inline constexpr std::string_view kCheckFailed = "UPDATER_CHECK_FAILED";
inline constexpr std::string_view kDownloadFailed = "UPDATER_DOWNLOAD_FAILED";
inline constexpr std::string_view kInvalidSignature = "UPDATER_INVALID_SIGNATURE";
inline constexpr std::string_view kInstallFailed = "UPDATER_INSTALL_FAILED";
inline constexpr std::string_view kBlockedByRuntime = "UPDATER_BLOCKED_BY_RUNTIME";
// The build has no release endpoint: nothing is asked of any server.
inline constexpr std::string_view kNotConfigured = "UPDATER_NOT_CONFIGURED";

struct UpdaterError {
  std::string error_code;

  static UpdaterError make(std::string_view code) { return UpdaterError{std::string(code)}; }
  bool operator==(const UpdaterError&) const = default;
};

}  // namespace updater
