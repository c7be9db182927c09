#pragma once
// The release API client: asks the endpoint for the latest release (three attempts, 600 ms
// apart, on send and read failures only) and resolves this machine's package.

#include <chrono>
#include <expected>
#include <string>

#include "updater/error.h"
#include "updater/http.h"
#include "updater/manifest.h"

namespace updater {

struct ReleaseClientOptions {
  HttpLimits limits;
  std::chrono::milliseconds retry_pause{600};
  int attempts = 3;
};

std::expected<ReleaseManifest, UpdaterError> fetch_release_manifest(
    const std::string& endpoint, const ReleaseClientOptions& options, const LogLine& log);

std::expected<ResolvedRelease, UpdaterError> resolve_release_from_api(
    const std::string& endpoint, const ReleaseClientOptions& options, const LogLine& log);

}  // namespace updater
