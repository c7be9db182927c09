// Temporary folders and small file helpers for tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testsupport {

// A fresh private folder below the system temporary directory, removed with everything in
// it (even what was made unreadable) when it goes out of scope.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "pavro-test")
      : TempDir(prefix, std::filesystem::temp_directory_path()) {}
  TempDir(std::string_view prefix, const std::filesystem::path& below) {
    std::string pattern = (below / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh TempDir made the process's TMPDIR, with XDG_RUNTIME_DIR unset, so that what the
// code under test puts in the temporary directory (screen captures among it) lands inside it.
// Both variables are put back, and the folder removed, when it goes out of scope.
class TmpdirScope {
 public:
  explicit TmpdirScope(std::string_view prefix = "pavro-test") : dir_(prefix) {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_dir_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ~TmpdirScope() {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    if (old_runtime_dir_) ::setenv("XDG_RUNTIME_DIR", old_runtime_dir_->c_str(), 1);
  }
  TmpdirScope(const TmpdirScope&) = delete;
  TmpdirScope& operator=(const TmpdirScope&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> old_tmpdir_;
  std::optional<std::string> old_runtime_dir_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace testsupport
