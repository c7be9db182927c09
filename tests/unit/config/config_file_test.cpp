// Loading, repairing and saving the settings file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config_file.h"
#include "support.h"
#include "support/temp_dir.h"

namespace pavro::config {
namespace {

namespace fs = std::filesystem;
using testing::ScopedLanguage;

const std::string kFixtures = PAVRO_FIXTURES_DIR;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> kept_copies(const fs::path& config) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(config.parent_path()))
    if (e.path().filename().string().starts_with(config.filename().string() + ".bad-"))
      out.push_back(e.path());
  return out;
}

std::string settings_text(const AppConfig& c) {
  return json::to_text(c);
}  // compact: a rewrite is visible

class ConfigFile : public ::testing::Test {
 protected:
  ScopedLanguage lang;
  testsupport::TempDir dir;
  fs::path path = dir.path() / "config.json";
};

TEST_F(ConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
  ::testing::internal::CaptureStderr();
  AppConfig c = load_config(path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c, AppConfig::defaults());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(ConfigFile, EmptyFileIsReportedAndLeftAlone) {
  testsupport::write_file(path, "");
  ::testing::internal::CaptureStderr();
  AppConfig c = load_config(path);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Failed to parse config, using defaults: EOF while parsing a value at line 1 column 0\n");
  EXPECT_EQ(c, AppConfig::defaults());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"config.json"});
  EXPECT_EQ(testsupport::read_file(path), "");
}

TEST_F(ConfigFile, UnusableFileIsKeptBesideBeforeItCanBeReplaced) {
  const std::string bad = "{\n  \"behavior\": {\"intervalMs\": 1.5},\n  \"preference\": {}\n}";
  testsupport::write_file(path, bad);
  ::testing::internal::CaptureStderr();
  AppConfig c = load_config(path);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Failed to parse config, using defaults: invalid type: floating point `1.5`, expected u64 "
      "at line 2 column 32\n");
  EXPECT_EQ(c, AppConfig::defaults());
  EXPECT_EQ(testsupport::read_file(path), bad);  // loading does not change the file
  auto kept = kept_copies(path);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testsupport::read_file(kept[0]), bad);

  // Loading the same bad file again keeps no second copy; saving then replaces the file.
  ::testing::internal::CaptureStderr();
  load_config(path);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(kept_copies(path).size(), 1u);
  ASSERT_TRUE(save_config(path, c));
  EXPECT_EQ(testsupport::read_file(kept[0]), bad);
  EXPECT_EQ(json::from_text<AppConfig>(testsupport::read_file(path)).value(), c);
}

TEST_F(ConfigFile, TextThatIsNotUtf8GivesDefaultsSilentlyAndIsKept) {
  const std::string bytes =
      "{\"behavior\": {\"intervalMs\": 100}, \"preference\": {\"theme\": \"\xFF\"}}";
  testsupport::write_file(path, bytes);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(path), AppConfig::defaults());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto kept = kept_copies(path);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testsupport::read_file(kept[0]), bytes);
}

// File permissions do not bind the superuser while it may override them; without those two
// capabilities it reads files like any other user.
bool drop_file_access_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(ConfigFile, UnreadableFileIsMovedAsideNotLost) {
  AppConfig mine = AppConfig::defaults();
  mine.behavior.interval_ms = 250;
  const std::string text = settings_text(mine);
  testsupport::write_file(path, text);
  ::chmod(path.c_str(), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(load_config(path), AppConfig::defaults());
  } else {
    // As the superuser (CI), load in a child that has given up its file-access override.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!drop_file_access_override()) ::_exit(77);
      if (int fd = ::open(path.c_str(), O_RDONLY); fd >= 0) ::_exit(77);  // still readable
      ::_exit(load_config(path) == AppConfig::defaults() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
      GTEST_SKIP() << "cannot give up the superuser's file access here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_FALSE(fs::exists(path));
  auto kept = kept_copies(path);
  ASSERT_EQ(kept.size(), 1u);
  ::chmod(kept[0].c_str(), 0600);
  EXPECT_EQ(testsupport::read_file(kept[0]), text);
}

// A FIFO would block the reader until some writer came; a device like /dev/zero never ends;
// a huge file would be read whole. Each gives the defaults; a huge regular file is kept
// aside, anything else is left where it is.
TEST_F(ConfigFile, OnlyARegularFileOfSaneSizeIsRead) {
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(load_config(fifo), AppConfig::defaults());
  EXPECT_EQ(runtime_locate_threshold_from_config(fifo), 0.75f);
  EXPECT_EQ(load_config("/dev/zero"), AppConfig::defaults());
  EXPECT_EQ(runtime_locate_threshold_from_config("/dev/zero"), 0.75f);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"fifo.json"});

  {
    std::ofstream big(path);
    big << R"({"behavior": {"intervalMs": 100}, "preference": {}})";
  }
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxSettingsBytes) + 1), 0);
  EXPECT_EQ(runtime_locate_threshold_from_config(path), 0.75f);
  EXPECT_EQ(load_config(path), AppConfig::defaults());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(kept_copies(path).size(), 1u);
}

TEST_F(ConfigFile, MigrationAndHotkeyRepair) {
  struct Case {
    const char* name;
    void (*edit)(AppConfig&);
    bool rewritten;
    void (*expect)(AppConfig&);  // the answered settings, from the input
  };
  auto none = [](AppConfig&) {};
  const Case cases[] = {
      {"tracking limit 10000 is dropped",
       [](AppConfig& c) { c.behavior.runtime_tracking_max_duration_ms = 10000; }, true,
       [](AppConfig& c) { c.behavior.runtime_tracking_max_duration_ms.reset(); }},
      {"tracking limit 9999 stays",
       [](AppConfig& c) { c.behavior.runtime_tracking_max_duration_ms = 9999; }, false, none},
      {"tracking limit 10001 stays",
       [](AppConfig& c) { c.behavior.runtime_tracking_max_duration_ms = 10001; }, false, none},
      {"loose hotkey is made canonical",
       [](AppConfig& c) { c.preference.hotkeys.panic_stop = "ctrl + f8"; }, true,
       [](AppConfig& c) { c.preference.hotkeys.panic_stop = "CTRL+F8"; }},
      {"canonical hotkeys stay", [](AppConfig& c) { c.preference.hotkeys.start_stop = "ALT+F7"; },
       false, none},
      {"a broken hotkey resets all four",
       [](AppConfig& c) {
         c.preference.hotkeys = {"F7", "CTRL+F7", "CTRL+", "F3"};
       },
       true, [](AppConfig& c) { c.preference.hotkeys = HotkeyConfig::defaults(); }},
      {"conflicting hotkeys reset all four",
       [](AppConfig& c) {
         c.preference.hotkeys = {"F7", "CTRL+F8", "F9", "f7"};
       },
       true, [](AppConfig& c) { c.preference.hotkeys = HotkeyConfig::defaults(); }},
  };
  for (const auto& c : cases) {
    AppConfig input = AppConfig::defaults();
    input.behavior.max_duration_ms.reset();
    c.edit(input);
    const std::string text = settings_text(input);
    testsupport::write_file(path, text);

    ::testing::internal::CaptureStderr();
    AppConfig loaded = load_config(path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;

    AppConfig expected = input;
    c.expect(expected);
    EXPECT_EQ(loaded, expected) << c.name;
    const std::string after = testsupport::read_file(path);
    if (c.rewritten)
      EXPECT_EQ(after, json::to_text(expected, json::Style::Pretty)) << c.name;
    else
      EXPECT_EQ(after, text) << c.name;
  }
}

TEST_F(ConfigFile, FailedRewriteIsReportedAndTheRepairStillAnswered) {
  // A name so long that no temporary file can be made beside it.
  fs::path long_path = dir.path() / (std::string(250, 'c') + ".json");
  AppConfig input = AppConfig::defaults();
  input.behavior.runtime_tracking_max_duration_ms = 10000;
  const std::string text = settings_text(input);
  testsupport::write_file(long_path, text);

  ::testing::internal::CaptureStderr();
  AppConfig loaded = load_config(long_path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to persist migrated config: failed to write config: File name too long (os "
            "error 36)\n");
  EXPECT_FALSE(loaded.behavior.runtime_tracking_max_duration_ms);
  EXPECT_EQ(testsupport::read_file(long_path), text);  // the old file is untouched
  EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

TEST_F(ConfigFile, SaveWritesTheIndentedFormReplacingTheFileWhole) {
  fs::path nested = dir.path() / "a" / "b" / "config.json";
  ASSERT_TRUE(save_config(nested, AppConfig::defaults()));
  const std::string saved = testsupport::read_file(nested);
  EXPECT_EQ(saved, testsupport::read_file(kFixtures + "/config/settings_defaults.json"));
  EXPECT_TRUE(saved.starts_with("{\n  \"behavior\": {\n"));
  EXPECT_TRUE(saved.ends_with("\n}"));

  // The file is the user's alone, also when the one it replaces was readable by others;
  // no temporary file is left.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(nested), 0600u);
  ::chmod(nested.c_str(), 0644);
  AppConfig changed = AppConfig::defaults();
  changed.behavior.interval_ms = 250;
  ASSERT_TRUE(save_config(nested, changed));
  EXPECT_EQ(mode(nested), 0600u);
  EXPECT_EQ(names_in(nested.parent_path()), std::vector<std::string>{"config.json"});
  EXPECT_EQ(json::from_text<AppConfig>(testsupport::read_file(nested)).value(), changed);

  // Through a link: the link stays, its target gets the settings.
  fs::path link = dir.path() / "link.json";
  fs::create_symlink(nested, link);
  ASSERT_TRUE(save_config(link, AppConfig::defaults()));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(json::from_text<AppConfig>(testsupport::read_file(nested)).value(),
            AppConfig::defaults());
}

// A settings file others may read, left by an earlier version, is narrowed when it is loaded,
// even when loading writes nothing.
TEST_F(ConfigFile, LoadingNarrowsAFileOthersMayRead) {
  ASSERT_TRUE(save_config(path, AppConfig::defaults()));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  (void)load_config(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigFile, SavingTheSettingsTheFileHoldsLeavesItAlone) {
  ASSERT_TRUE(save_config(path, AppConfig::defaults()));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(save_config(path, AppConfig::defaults()));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced

  AppConfig changed = AppConfig::defaults();
  changed.behavior.interval_ms = 250;
  ASSERT_TRUE(save_config(path, changed));
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(json::from_text<AppConfig>(testsupport::read_file(path)).value(), changed);
}

TEST_F(ConfigFile, SaveFailuresAreTexts) {
  testsupport::write_file(dir.path() / "file", "x");
  auto r = save_config(dir.path() / "file" / "config.json", AppConfig::defaults());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to create config dir: ")) << r.error();

  fs::create_directory(path);  // a folder where the file should be
  r = save_config(path, AppConfig::defaults());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to write config: ")) << r.error();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"config.json", "file"}));
}

TEST_F(ConfigFile, LocateThresholdOnlyReadsTheFile) {
  struct Case {
    const char* threshold;
    float expected;
  };
  const Case cases[] = {{"1.5", 0.75f}, {"0", 0.0f}, {"1", 1.0f}, {"0.5", 0.5f}, {"-0.1", 0.75f}};
  for (const auto& c : cases) {
    // A tracking limit of 10000 would make loading rewrite the file; reading the threshold must
    // not.
    const std::string text =
        std::string(R"({"behavior": {"intervalMs": 100, "runtimeLocateThreshold": )") +
        c.threshold +
        R"(, "runtimeTrackingMaxDurationMs": 10000}, "preference": {"language": "en-US"}})";
    testsupport::write_file(path, text);
    EXPECT_EQ(runtime_locate_threshold_from_config(path), c.expected) << c.threshold;
    EXPECT_EQ(testsupport::read_file(path), text);
  }
  EXPECT_EQ(runtime_locate_threshold_from_config(dir.path() / "missing.json"), 0.75f);

  testsupport::write_file(path, "{");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runtime_locate_threshold_from_config(path), 0.75f);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Failed to parse config, using defaults: EOF while parsing an object at line 1 column 1\n");
  EXPECT_TRUE(kept_copies(path).empty());
  EXPECT_EQ(testsupport::read_file(path), "{");
}

TEST_F(ConfigFile, ConfigPathIsSetOnce) {
  EXPECT_EQ(CONFIG_PATH.get(), nullptr);
  EXPECT_EQ(runtime_locate_threshold_from_config(), 0.75f);
  EXPECT_TRUE(names_in(dir.path()).empty());

  testsupport::write_file(
      path,
      R"({"behavior": {"intervalMs": 100, "runtimeLocateThreshold": 0.9}, "preference": {}})");
  EXPECT_TRUE(CONFIG_PATH.set(path));
  EXPECT_FALSE(CONFIG_PATH.set(dir.path() / "other.json"));
  ASSERT_NE(CONFIG_PATH.get(), nullptr);
  EXPECT_EQ(*CONFIG_PATH.get(), path);
  EXPECT_EQ(runtime_locate_threshold_from_config(), 0.9f);
}

}  // namespace
}  // namespace pavro::config
