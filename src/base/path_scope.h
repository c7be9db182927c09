// Whether a path stays inside a folder.
#pragma once

#include <filesystem>

namespace base {

// Whether `inner` names something strictly below `root` (the folder itself does not count),
// comparing whole path components as they are written: call it with canonical paths, so
// that "..", "." and symbolic links have already been resolved. A trailing separator of
// `root` is ignored.
bool is_strictly_inside(const std::filesystem::path& root, const std::filesystem::path& inner);

}  // namespace base
