#include "base/path_scope.h"

namespace base {

bool is_strictly_inside(const std::filesystem::path& root, const std::filesystem::path& inner) {
  if (root.empty()) return false;
  auto r = root.begin();
  auto i = inner.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // trailing separator of the root
    if (i == inner.end() || *r != *i) return false;
    ++i;
  }
  for (; i != inner.end(); ++i)
    if (!i->empty()) return true;
  return false;
}

}  // namespace base
