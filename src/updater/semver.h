#pragma once
// Semantic versions (major.minor.patch, pre-release, build metadata) and the order in which
// the updater decides whether a release is newer than the running application.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers; empty when none
  std::vector<std::string> build;  // build metadata identifiers; empty when none
};

// Strict parse: nothing may precede or follow the version.
std::optional<SemVer> parse_semver(std::string_view text);

// A release's version text: trimmed, every leading lower-case "v" removed, then parsed strictly.
std::optional<SemVer> parse_version_str(std::string_view text);

// Total order: numbers, then pre-release (a release without one orders after), then build
// metadata as the last tie-break (none orders before any).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// True when `candidate` orders strictly after `running`.
inline bool is_newer(const SemVer& candidate, const SemVer& running) {
  return compare(candidate, running) == std::strong_ordering::greater;
}

}  // namespace updater
