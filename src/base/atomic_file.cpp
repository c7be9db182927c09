#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/fd.h"

namespace base {

std::expected<void, int> write_file_atomically(int dir_fd, std::string_view name,
                                               std::string_view bytes,
                                               const AtomicWriteOptions& options) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::unexpected(EINVAL);
  static std::atomic<std::uint64_t> counter{0};
  const std::string target(name);
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = "." + target + "." + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    fd.reset(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      options.mode));
    if (!fd && errno != EEXIST) return std::unexpected(errno);
  }
  if (!fd) return std::unexpected(EEXIST);

  auto fail = [&](int err) -> std::expected<void, int> {
    fd.reset();
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return std::unexpected(err);
  };
  if (options.keep_mode) {
    struct stat st {};
    if (::fstatat(dir_fd, target.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
      ::fchmod(fd.get(), st.st_mode & 07777);
  }
  if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
  if (options.durable && ::fsync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.close(); err != 0) return fail(err);
  if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) return fail(errno);
  // The rename itself made durable; a failure here leaves a complete file either way.
  if (options.durable) ::fsync(dir_fd);
  return {};
}

std::expected<void, int> write_file_atomically(const std::filesystem::path& target,
                                               std::string_view bytes,
                                               const AtomicWriteOptions& options) {
  const std::filesystem::path parent = target.parent_path();
  UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(errno);
  return write_file_atomically(dir.get(), target.filename().native(), bytes, options);
}

}  // namespace base
