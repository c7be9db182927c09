#include "logger/retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/utf8.h"
#include "logger/format.h"

namespace logger {

std::vector<std::string> select_for_deletion(std::vector<RetentionEntry> entries,
                                             std::size_t keep) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RetentionEntry& a, const RetentionEntry& b) {
                     if (!a.modified) return false;  // unknown times sort last
                     if (!b.modified) return true;
                     return *a.modified > *b.modified;  // newest first
                   });
  std::vector<std::string> doomed;
  for (std::size_t k = keep; k < entries.size(); ++k) doomed.push_back(entries[k].name);
  return doomed;
}

void apply_retention(const std::filesystem::path& dir, std::string_view prefix, std::size_t keep) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  int dir_fd = ::dirfd(listing.get());
  std::vector<RetentionEntry> entries;
  while (dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !base::is_valid_utf8(name)) continue;
    RetentionEntry e{std::string(name), std::nullopt};
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      auto since_epoch =
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
      e.modified = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    }
    entries.push_back(std::move(e));
  }
  for (const std::string& name : select_for_deletion(std::move(entries), keep)) {
    ::unlinkat(dir_fd, name.c_str(), 0);  // a failure leaves the entry; go on
  }
}

}  // namespace logger
