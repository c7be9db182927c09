// Start-up retention of old log files.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace logger {

// Log files kept at start-up.
inline constexpr std::size_t kKeptLogFiles = 5;

struct RetentionEntry {
  std::string name;
  // Last modification; nothing when it cannot be read.
  std::optional<std::chrono::system_clock::time_point> modified;
};

// The entries to delete, given in listing order: all but the `keep` most recently modified
// (ties keep their listing order; an entry without a time counts as older than any other).
std::vector<std::string> select_for_deletion(std::vector<RetentionEntry> entries,
                                             std::size_t keep = kKeptLogFiles);

// Deletes every entry of `dir` whose name is UTF-8 and begins with `prefix`, except the `keep`
// most recently modified ones. Folders and symbolic links are counted like files; a folder is
// never removed (its deletion fails) and a link is removed, never what it points to. Nothing
// here fails: an unreadable folder or entry and a failed deletion are skipped.
void apply_retention(const std::filesystem::path& dir, std::string_view prefix,
                     std::size_t keep = kKeptLogFiles);

}  // namespace logger
