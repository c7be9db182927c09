#include "logger/retention.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

system_clock::time_point t(int s) { return system_clock::time_point(seconds(s)); }

TEST(SelectForDeletion, KeepsTheFiveNewest) {
  using E = logger::RetentionEntry;
  struct Case {
    const char* what;
    std::vector<E> entries;
    std::vector<std::string> doomed;
  } cases[] = {
      {"five or fewer: nothing",
       {{"a", t(1)}, {"b", t(2)}, {"c", t(3)}, {"d", t(4)}, {"e", t(5)}},
       {}},
      {"oldest go, in age order",
       {{"a", t(10)},
        {"b", t(1)},
        {"c", t(30)},
        {"d", t(4)},
        {"e", t(50)},
        {"f", t(6)},
        {"g", t(70)}},
       {"d", "b"}},
      {"unknown times sort after every known one",
       {{"x", std::nullopt},
        {"a", t(1)},
        {"b", t(2)},
        {"c", t(3)},
        {"d", t(4)},
        {"e", t(5)},
        {"y", std::nullopt}},
       {"x", "y"}},
      {"equal times keep listing order",
       {{"a", t(5)}, {"b", t(5)}, {"c", t(5)}, {"d", t(5)}, {"e", t(5)}, {"f", t(5)}, {"g", t(5)}},
       {"f", "g"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logger::select_for_deletion(c.entries), c.doomed) << c.what;
  }
}

void set_mtime(const fs::path& path, int seconds_since_epoch) {
  struct timespec times[2] = {{seconds_since_epoch, 0}, {seconds_since_epoch, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(ApplyRetention, DeletesAllButTheFiveNewestLogFiles) {
  testsupport::TempDir dir;
  const fs::path& d = dir.path();
  // Eight dated files, 2025-01-01 oldest ... 2025-01-08 newest.
  for (int day = 1; day <= 8; ++day) {
    fs::path file = d / ("clicker.log.jsonl.2025-01-0" + std::to_string(day));
    testsupport::write_file(file, "x\n");
    set_mtime(file, 1'000'000 + day * 100);
  }
  testsupport::write_file(d / "other.log", "keep me\n");
  set_mtime(d / "other.log", 1);

  logger::apply_retention(d, "clicker.log.jsonl");

  for (int day = 1; day <= 8; ++day) {
    EXPECT_EQ(fs::exists(d / ("clicker.log.jsonl.2025-01-0" + std::to_string(day))), day > 3)
        << day;
  }
  EXPECT_TRUE(fs::exists(d / "other.log"));
}

TEST(ApplyRetention, UndatedFileAndFoldersCount) {
  testsupport::TempDir dir;
  const fs::path& d = dir.path();
  // Oldest: a folder (counted, cannot be deleted) and the undated base name (deleted).
  fs::create_directory(d / "clicker.log.jsonl.keep");
  set_mtime(d / "clicker.log.jsonl.keep", 10);
  testsupport::write_file(d / "clicker.log.jsonl", "x\n");
  set_mtime(d / "clicker.log.jsonl", 20);
  // A link to a file outside the pattern: the link goes, its target stays.
  testsupport::write_file(d / "precious.txt", "x\n");
  fs::create_symlink(d / "precious.txt", d / "clicker.log.jsonl.link");
  set_mtime(d / "clicker.log.jsonl.link", 30);
  for (int k = 1; k <= 5; ++k) {
    fs::path file = d / ("clicker.log.jsonl.2025-02-0" + std::to_string(k));
    testsupport::write_file(file, "x\n");
    set_mtime(file, 100 + k);
  }

  logger::apply_retention(d, "clicker.log.jsonl");

  EXPECT_TRUE(fs::is_directory(d / "clicker.log.jsonl.keep"));
  EXPECT_FALSE(fs::exists(d / "clicker.log.jsonl"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(d / "clicker.log.jsonl.link")));
  EXPECT_TRUE(fs::exists(d / "precious.txt"));
  for (int k = 1; k <= 5; ++k) {
    EXPECT_TRUE(fs::exists(d / ("clicker.log.jsonl.2025-02-0" + std::to_string(k))));
  }
}

TEST(ApplyRetention, MissingFolderIsNotAnError) {
  testsupport::TempDir dir;
  logger::apply_retention(dir.path() / "nope", "clicker.log.jsonl");
}

}  // namespace
