#pragma once
// Fetching an update package into memory, with progress reports at most every 100 ms.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/error.h"
#include "updater/http.h"
#include "updater/manifest.h"
#include "updater/signature.h"

namespace updater {

// Ceiling on the size of a package.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{1} << 30;

struct DownloadProgress {
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<double> progress;  // percent, at most 100; none when the length is unknown or 0
};

struct DownloadOptions {
  HttpLimits limits;
  std::chrono::milliseconds progress_spacing{100};
  std::size_t max_package_bytes = kMaxPackageBytes;
};

// The percentage received, as reported in progress payloads.
std::optional<double> progress_percent(std::uint64_t received,
                                       std::optional<std::uint64_t> content_length);

// Why a package download failed: always "UPDATER_DOWNLOAD_FAILED"; `bad_status` when the server
// answered with a status outside 200 to 299 (the other failures are a request that could not
// be sent and a body that broke off).
struct DownloadError {
  UpdaterError error;
  bool bad_status = false;
};

struct DownloadedPackage {
  std::vector<std::uint8_t> bytes;
  PackageDigests digests;  // of `bytes`
};

// Downloads the package whole (header "Accept: application/octet-stream") into one buffer,
// sized once when the answer announces its length. Its SHA-256 and BLAKE2b-512 digests are
// computed on two threads of their own while the body arrives. Progress goes to
// `on_progress` at most once per spacing interval; what the spacing held back is sent when the
// body waits for more (within about a second) and when it is complete.
std::expected<DownloadedPackage, DownloadError> download_package(
    const std::string& url, const DownloadOptions& options,
    const std::function<void(const DownloadProgress&)>& on_progress, const LogLine& log);

}  // namespace updater
