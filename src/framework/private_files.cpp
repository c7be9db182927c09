#include "framework/private_files.h"

#include <sys/stat.h>

#include "base/private_folder.h"

namespace framework {

void create_private_files() { ::umask(077); }

void make_private(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  base::narrow_to_owner(root);
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    base::narrow_to_owner(it->path());
  }
}

}  // namespace framework
