#pragma once
// The release API's answer (an envelope with `code` and `data`, or a bare manifest), the
// choice of this machine's package, and the text helpers of the release log lines.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updater/error.h"

namespace updater {

struct ReleaseManifestPlatform {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ReleaseManifestPlatform>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct ResolvedRelease {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Receives one diagnostic line (already beginning "[Updater] ").
using LogLine = std::function<void(const std::string&)>;

// Ceiling on the size of a release API answer; a larger body is a failed read.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Reads a manifest from a JSON text (object or six-element array); the error is the reader's text.
std::expected<ReleaseManifest, std::string> parse_manifest_json(std::string_view json_text);

// Reads one answer of the release API: status first, then JSON, then envelope or bare manifest.
// Every failure is "UPDATER_CHECK_FAILED" and writes its line through `log`.
std::expected<ReleaseManifest, UpdaterError> read_release_answer(long status, std::string_view body,
                                                                 const LogLine& log);

// The arch as it appears in a platform key: lower-cased, x64/amd64 -> x86_64 and so on.
std::string normalize_arch(std::string_view arch);

// This machine's platform key: "linux-" and the normalised processor family.
std::string own_platform_key();

// Last value of a query key of an absolute URL (percent escapes decoded, "+" read as space).
std::optional<std::string> url_query_value(std::string_view url, std::string_view key);

// Chooses the package for the platform and arch named in the endpoint's query (this machine's
// key when the query names none). A lone `platforms` entry is taken only when its key is this
// machine's, so a package built for another system is never installed.
std::expected<ReleaseManifestPlatform, UpdaterError> select_platform_manifest(
    std::string_view endpoint, const ReleaseManifest& manifest);

// At most `max_chars` Unicode characters, then "..." when the text was longer.
std::string truncate_for_log(std::string_view text, std::size_t max_chars);

// The standard reason phrase of an HTTP status ("503 Service Unavailable").
std::string status_with_reason(long status);

}  // namespace updater
