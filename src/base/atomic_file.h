// Replacing a file whole: write a new file under a temporary name beside it, then rename it
// over the old one, so readers see the old bytes or the new ones, never a part.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

namespace base {

struct AtomicWriteOptions {
  // Mode of the new file (before the umask).
  mode_t mode = 0666;
  // Give the new file the permission bits of the regular file it replaces, if there is one.
  bool keep_mode = false;
  // Flush the file to the disk before the rename and the folder entry after it, so the new
  // bytes survive a crash once the call returns.
  bool durable = false;
};

// Writes `bytes` as `name` (one file name, no folder) in the open folder `dir_fd`. The
// temporary file ".<name>.<pid>-<n>.tmp" is created exclusively and never through a link,
// and removed again on failure; a link at `name` itself is replaced, not followed. Answers
// the errno of the failure.
std::expected<void, int> write_file_atomically(int dir_fd, std::string_view name,
                                               std::string_view bytes,
                                               const AtomicWriteOptions& options = {});

// The same for a path: the file in its parent folder (the working folder when it has none).
std::expected<void, int> write_file_atomically(const std::filesystem::path& target,
                                               std::string_view bytes,
                                               const AtomicWriteOptions& options = {});

}  // namespace base
