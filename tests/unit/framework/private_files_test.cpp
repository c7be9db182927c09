// What the web view stored before is narrowed to the user alone, without following links
// out of the folder.
#include "framework/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace framework {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(PrivateFiles, NarrowsTheTreeButNotWhatLinksReach) {
  testsupport::TempDir temp{"pavro-private"};
  const fs::path root = temp.path() / "data";
  const fs::path outside = temp.path() / "outside.txt";
  fs::create_directories(root / "storage" / "deep");
  testsupport::write_file(root / "storage" / "localstorage.sqlite3", "x");
  testsupport::write_file(root / "storage" / "deep" / "tool", "x");
  testsupport::write_file(outside, "x");
  fs::create_symlink(outside, root / "link");
  for (const fs::path& p : {root, root / "storage", root / "storage" / "deep", outside}) {
    ::chmod(p.c_str(), 0755);
  }
  ::chmod((root / "storage" / "localstorage.sqlite3").c_str(), 0644);
  ::chmod((root / "storage" / "deep" / "tool").c_str(), 0755);

  make_private(root);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "storage"), 0700u);
  EXPECT_EQ(mode_of(root / "storage" / "deep"), 0700u);
  EXPECT_EQ(mode_of(root / "storage" / "localstorage.sqlite3"), 0600u);
  EXPECT_EQ(mode_of(root / "storage" / "deep" / "tool"), 0700u);
  EXPECT_EQ(mode_of(outside), 0755u);
  make_private(temp.path() / "missing");  // no error
}

}  // namespace
}  // namespace framework
