#include "updater/download.h"

#include <algorithm>

#include "updater/text_format.h"

namespace updater {

std::optional<double> progress_percent(std::uint64_t received,
                                       std::optional<std::uint64_t> content_length) {
  if (!content_length || *content_length == 0) return std::nullopt;
  return std::min(100.0,
                  static_cast<double>(received) * 100.0 / static_cast<double>(*content_length));
}

std::expected<std::vector<std::uint8_t>, DownloadError> download_package(
    const std::string& url, const DownloadOptions& options,
    const std::function<void(const DownloadProgress&)>& on_progress, const LogLine& log) {
  HttpLimits limits = options.limits;
  limits.max_body_bytes = std::min(options.max_package_bytes, kMaxPackageBytes);
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last_report;
  DownloadProgress latest;
  bool latest_reported = true;
  const auto report = [&](std::uint64_t received, std::optional<std::uint64_t> length) {
    latest = {received, length, progress_percent(received, length)};
    latest_reported = false;
    const auto now = Clock::now();
    if (last_report && now - *last_report < options.progress_spacing) return;
    last_report = now;
    latest_reported = true;
    if (on_progress) on_progress(latest);
  };
  HttpResponse response;
  const auto error = http_get(url, {"Accept: application/octet-stream"}, limits, response, report);
  if (error) {
    log(detail::fill("[Updater] download failed: {}", error->message));
    return std::unexpected(DownloadError{UpdaterError::make(kDownloadFailed), false});
  }
  if (response.status < 200 || response.status > 299) {
    log(detail::fill("[Updater] download failed: status={}", status_with_reason(response.status)));
    return std::unexpected(DownloadError{UpdaterError::make(kDownloadFailed), true});
  }
  if (!latest_reported && on_progress) on_progress(latest);
  return std::move(response.body);
}

}  // namespace updater
