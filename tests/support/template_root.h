// A private template folder for one test program: made once under a fresh temporary folder,
// installed as the process's template folder, and removed when the program exits.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"
#include "templates/template_root.h"

namespace testsupport {

inline const std::filesystem::path& private_template_root(const char* prefix) {
  static const TempDir dir(prefix);
  static const std::filesystem::path root = [] {
    if (dir.path().empty()) std::abort();
    std::filesystem::path r = dir.path() / "templates";
    std::filesystem::create_directories(r);
    templates::set_template_root(r);
    return r;
  }();
  return root;
}

}  // namespace testsupport
