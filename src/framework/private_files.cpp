#include "framework/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace framework {

namespace {

void narrow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) != 0) (void)::chmod(path.c_str(), st.st_mode & 0700);
}

}  // namespace

void create_private_files() { ::umask(077); }

void make_private(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  narrow(root);
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    narrow(it->path());
  }
}

}  // namespace framework
