// A private template folder for one test program: made once under a fresh temporary folder,
// installed as the process's template folder, and removed when the program exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "templates/template_root.h"

namespace testsupport {

inline const std::filesystem::path& private_template_root(const char* prefix) {
  namespace fs = std::filesystem;
  static const fs::path root = [prefix] {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    fs::path r = fs::path(pattern) / "templates";
    fs::create_directories(r);
    templates::set_template_root(r);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::path(templates::TEMPLATE_ROOT.get().value()).parent_path(), ec);
    });
    return r;
  }();
  return root;
}

}  // namespace testsupport
