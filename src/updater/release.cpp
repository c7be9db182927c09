#include "updater/release.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/utf8.h"
#include "updater/text_format.h"

namespace updater {

std::expected<ReleaseManifest, UpdaterError> fetch_release_manifest(
    const std::string& endpoint, const ReleaseClientOptions& options, const LogLine& log) {
  HttpLimits limits = options.limits;
  limits.max_body_bytes = std::min(limits.max_body_bytes, kMaxManifestBytes);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options.time_limit;
  const auto time_left = [&] {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  };
  for (int attempt = 1; attempt <= options.attempts; ++attempt) {
    log(detail::fill("[Updater] check_update api request (attempt {}/{}): {}", attempt,
                     options.attempts, endpoint));
    // Each attempt may use what is left of the resolution's time, no more.
    const auto left = std::max(time_left(), std::chrono::milliseconds(1));
    const auto own = options.limits.total_timeout;
    limits.total_timeout = own.count() > 0 ? std::min(own, left) : left;
    HttpResponse response;
    const auto error = http_get(endpoint, {"Accept: application/json"}, limits, response);
    if (!error) {
      const std::string text = base::lossy_utf8(std::string_view(
          reinterpret_cast<const char*>(response.body.data()), response.body.size()));
      return read_release_answer(response.status, text, log);
    }
    log(detail::fill(error->kind == HttpFailure::kSend
                         ? "[Updater] check_update api request failed: {}"
                         : "[Updater] check_update api read body failed: {}",
                     error->message));
    if (attempt < options.attempts) {
      if (time_left() <= options.retry_pause) {
        log(detail::fill("[Updater] check_update api gave up: time limit of {}ms reached",
                         options.time_limit.count()));
        break;
      }
      log(detail::fill("[Updater] check_update api retry scheduled: next_attempt={} after={}ms",
                       attempt + 1, options.retry_pause.count()));
      std::this_thread::sleep_for(options.retry_pause);
    }
  }
  return std::unexpected(UpdaterError::make(kCheckFailed));
}

std::expected<ResolvedRelease, UpdaterError> resolve_release_from_api(
    const std::string& endpoint, const ReleaseClientOptions& options, const LogLine& log) {
  auto manifest = fetch_release_manifest(endpoint, options, log);
  if (!manifest) return std::unexpected(manifest.error());
  auto package = select_platform_manifest(endpoint, *manifest);
  if (!package) return std::unexpected(package.error());
  log(detail::fill("[Updater] release resolved: version={} url={} signature_b64_len={}",
                   manifest->version, truncate_for_log(package->url, 200),
                   package->signature.size()));
  return ResolvedRelease{manifest->version, manifest->notes, std::move(package->url),
                         std::move(package->signature)};
}

}  // namespace updater
