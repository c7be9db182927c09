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

// A release answer is small: one that comes slower than 64 bytes/s over 10 s is given up.
inline HttpLimits release_answer_limits() {
  HttpLimits limits;
  limits.low_speed_bytes = 64;
  limits.low_speed_time = std::chrono::seconds(10);
  return limits;
}

struct ReleaseClientOptions {
  HttpLimits limits = release_answer_limits();
  std::chrono::milliseconds retry_pause{600};
  int attempts = 3;
  // The whole resolution, every attempt and pause included: a server that trickles its
  // answer never holds a check longer than this.
  std::chrono::milliseconds time_limit{30'000};
};

std::expected<ReleaseManifest, UpdaterError> fetch_release_manifest(
    const std::string& endpoint, const ReleaseClientOptions& options, const LogLine& log);

std::expected<ResolvedRelease, UpdaterError> resolve_release_from_api(
    const std::string& endpoint, const ReleaseClientOptions& options, const LogLine& log);

}  // namespace updater
