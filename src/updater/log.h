#pragma once
// The update log: "updater.log" in the application's log folder, one diagnostic per line.
// The folder is private (0700) and the file too (0600); the log is bounded: once the file
// would pass its limit it becomes "updater.log.1" (replacing the previous one) and a new file
// is begun, so the two never hold more than twice the limit.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace framework {
class AppHandle;
}

namespace updater {

inline constexpr std::string_view kLogFileName = "updater.log";
inline constexpr std::string_view kOldLogFileName = "updater.log.1";
inline constexpr std::uint64_t kMaxLogBytes = std::uint64_t{1} << 20;

// Appends `line` and a line break to updater.log in `dir`, creating missing folders 0700.
// Anything at the log's name other than a regular file with one link (a planted symbolic
// link, FIFO or hard link) is left alone and nothing is written. Every failure is ignored:
// the caller has already printed the line to standard error.
void append_log_line(const std::filesystem::path& dir, std::string_view line,
                     std::uint64_t max_bytes = kMaxLogBytes);

// The same in the folder the framework gives for the application's logs; nothing when it
// gives none.
void log_to_file(framework::AppHandle& app, std::string_view line);

}  // namespace updater
