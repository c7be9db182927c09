#include "base/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> failure(const fs::path& path, std::string_view why) {
  return std::unexpected(path.string() + ": " + std::string(why));
}

}  // namespace

std::expected<UniqueFd, std::string> open_private_folder(int dir_fd, const fs::path& path) {
  if (::mkdirat(dir_fd, path.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure(path, std::strerror(errno));
  }
  UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    return failure(path, "not a folder of ours (" + std::string(std::strerror(errno)) + ")");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(path, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return failure(path, "not a folder of ours");
  if (st.st_uid != ::geteuid()) return failure(path, "owned by another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return failure(path, std::strerror(errno));
  }
  return fd;
}

std::expected<UniqueFd, std::string> open_private_folder(const fs::path& path) {
  return open_private_folder(AT_FDCWD, path);
}

std::expected<UniqueFd, std::string> make_private_folders(const fs::path& path) {
  fs::path above;
  const fs::path parent = path.parent_path();
  if (parent != path) {
    for (const auto& part : parent) {
      above /= part;
      if (::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST) {
        return failure(above, std::strerror(errno));
      }
    }
  }
  return open_private_folder(path);
}

bool narrow_to_owner(const fs::path& path, Links links) {
  struct stat st {};
  const int got = links == Links::followed ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (got != 0 || st.st_uid != ::geteuid()) return false;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 077) == 0) return true;
  // chmod follows a link; a link put in the place of a thing of ours since lstat names
  // another thing of ours at most, as only the owner can change a mode.
  return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace base
