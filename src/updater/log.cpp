#include "updater/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/fd.h"
#include "base/private_folder.h"
#include "framework/app_handle.h"

namespace updater {
namespace {

// Opens the log for appending; only a regular file with a single link is accepted.
base::UniqueFd open_log(int dir_fd, struct stat& st) {
  base::UniqueFd fd(::openat(dir_fd, std::string(kLogFileName).c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                             0600));
  if (!fd) return {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return {};
  if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
  return fd;
}

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

void append_log_line(const std::filesystem::path& dir, std::string_view line,
                     std::uint64_t max_bytes) {
  std::string text(line);
  text += '\n';
  // Lines of operations running at the same time go in whole, one after the other; the lock
  // also keeps two threads from rolling the file over at once.
  std::lock_guard lock(log_mutex());
  const auto dir_fd = base::make_private_folders(dir);
  if (!dir_fd) return;
  struct stat st {};
  base::UniqueFd fd = open_log(dir_fd->get(), st);
  if (!fd) return;
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) + text.size() > max_bytes) {
    if (::renameat(dir_fd->get(), std::string(kLogFileName).c_str(), dir_fd->get(),
                   std::string(kOldLogFileName).c_str()) != 0) {
      return;
    }
    fd = open_log(dir_fd->get(), st);
    if (!fd) return;
  }
  (void)base::write_all(fd.get(), text);
}

void log_to_file(framework::AppHandle& app, std::string_view line) {
  const auto dir = app.app_log_dir();
  if (!dir) return;
  append_log_line(*dir, line);
}

}  // namespace updater
