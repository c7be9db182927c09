#include "logger/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/utc_time.h"
#include "framework/app_info.h"
#include "framework/fake/fake_app.h"
#include "framework/library_log.h"
#include "logger/format.h"
#include "logger/testing.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path todays_file(const fs::path& dir) {
  return dir / ("clicker.log.jsonl." + base::utc_date_text(std::chrono::system_clock::now()));
}

std::vector<json> json_lines(const fs::path& file) {
  std::vector<json> out;
  for (const std::string& line : testsupport::read_lines(file)) out.push_back(json::parse(line));
  return out;
}

TEST(InitLoggerWithDir, CreatesTheFolderAndWritesTheStartLine) {
  testsupport::TempDir tmp;
  fs::path dir = tmp.path() / "a" / "b" / "logs";
  {
    auto handle = logger::init_logger_with_dir(dir);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(handle->log_dir, dir);
    EXPECT_EQ(handle->file_name, "clicker.log.jsonl");
    EXPECT_TRUE(handle->default_guard.has_value());
    logger::log_event(logger::Level::Info, "pavro::test", "hello", {});
  }
  auto lines = json_lines(todays_file(dir));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "INFO");
  EXPECT_EQ(lines[0]["fields"], (json{{"app_version", std::string(framework::build_version())},
                                      {"arch", "x86_64"},
                                      {"event", "app_start"},
                                      {"log_dir", dir.string()},
                                      {"log_file", "clicker.log.jsonl"},
                                      {"message", "app started"},
                                      {"os", "linux"}}));
  EXPECT_EQ(lines[1]["fields"], (json{{"message", "hello"}}));
  // Members in their fixed order, no spaces.
  std::string first = testsupport::read_lines(todays_file(dir))[0];
  EXPECT_TRUE(first.starts_with(R"({"timestamp":")")) << first;
  EXPECT_NE(first.find(R"(Z","level":"INFO","fields":{"app_version":)"), std::string::npos);
}

TEST(InitLoggerWithDir, OnlyTheCallingThreadWritesThere) {
  testsupport::TempDir tmp;
  {
    auto handle = logger::init_logger_with_dir(tmp.path());
    ASSERT_TRUE(handle);
    std::thread([] {
      logger::log_event(logger::Level::Error, "pavro::test", "other thread", {});
    }).join();
    logger::log_event(logger::Level::Error, "pavro::test", "this thread", {});
  }
  auto lines = json_lines(todays_file(tmp.path()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["fields"]["message"], "this thread");
}

TEST(InitLoggerWithDir, FolderThatCannotBeCreated) {
  testsupport::TempDir tmp;
  testsupport::write_file(tmp.path() / "logs", "a file in the way");
  auto handle = logger::init_logger_with_dir(tmp.path() / "logs");
  ASSERT_FALSE(handle);
  EXPECT_TRUE(handle.error().starts_with("failed to create log directory \"" +
                                         (tmp.path() / "logs").string() + "\": "))
      << handle.error();
}

// A hold keeps a thread's lines back until its owner releases them (in order) or forgets
// them; lines of other threads and lines after the hold ended are not held.
TEST(LineHold, HoldsTheThreadsLinesUntilReleasedOrDiscarded) {
  logger::testing::LineCapture capture(logger::testing::LineCapture::Scope::Process);
  const auto messages = [&] {
    std::vector<std::string> out;
    for (const json& line : capture.json_lines()) out.push_back(line["fields"]["message"]);
    return out;
  };
  logger::log_event(logger::Level::Info, "t", "before", {});
  {
    logger::LineHold hold;
    logger::log_event(logger::Level::Info, "t", "a", {});
    std::thread([] { logger::log_event(logger::Level::Info, "t", "other thread", {}); }).join();
    logger::log_event(logger::Level::Info, "t", "b", {});
    EXPECT_EQ(hold.lines(), 2U);
    EXPECT_EQ(messages(), (std::vector<std::string>{"before", "other thread"}));
    hold.discard();
    logger::log_event(logger::Level::Info, "t", "c", {});
    {
      logger::LineHold inner;
      logger::log_event(logger::Level::Info, "t", "inner", {});
      inner.end();
      logger::log_event(logger::Level::Info, "t", "d", {});
      EXPECT_EQ(inner.lines(), 1U);
    }  // the inner hold queues "inner" at once
    hold.end();
    logger::log_event(logger::Level::Info, "t", "after the end", {});
    hold.release();
  }
  EXPECT_EQ(messages(), (std::vector<std::string>{"before", "other thread", "inner",
                                                  "after the end", "c", "d"}));
}

TEST(LevelFilter, InfoEverywhereErrorForTheWindowingLayer) {
  logger::testing::LineCapture capture;
  struct Case {
    logger::Level level;
    const char* target;
    bool written;
  } cases[] = {
      {logger::Level::Info, "pavro::click", true},   {logger::Level::Warn, "pavro::click", true},
      {logger::Level::Error, "pavro::click", true},  {logger::Level::Debug, "pavro::click", false},
      {logger::Level::Trace, "pavro::click", false}, {logger::Level::Warn, "Gtk", false},
      {logger::Level::Info, "Gdk", false},           {logger::Level::Warn, "GtkWebView", false},
      {logger::Level::Error, "Gtk", true},           {logger::Level::Error, "GdkX11", true},
      {logger::Level::Warn, "WebKit", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string message = "case " + std::to_string(n++);
    logger::log_event(c.level, c.target, message, {});
    EXPECT_EQ(logger::enabled(c.level, c.target), c.written) << message;
  }
  auto lines = capture.json_lines();
  std::size_t k = 0;
  n = 0;
  for (const Case& c : cases) {
    std::string message = "case " + std::to_string(n++);
    if (!c.written) continue;
    ASSERT_LT(k, lines.size());
    EXPECT_EQ(lines[k]["fields"]["message"], message);
    EXPECT_EQ(lines[k]["level"], logger::level_text(c.level));
    ++k;
  }
  EXPECT_EQ(k, lines.size());
}

// The process-wide set-up can succeed once per process, so its whole story is one test.
TEST(InitLogger, ProcessWideSetUp) {
  testsupport::TempDir tmp;
  framework::fake::FakeApp app(tmp.path());

  // Neither the log nor the data directory resolves.
  app.fail(framework::fake::Op::AppLogDir, "no log dir");
  app.fail(framework::fake::Op::AppDataDir, "no data dir");
  auto failed = logger::init_logger(app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to resolve log path: no data dir");

  // Log directory missing: "logs" in the data directory. A blank package version gives way
  // to the build's version.
  app.succeed(framework::fake::Op::AppDataDir);
  app.set_version("  ");
  fs::path fallback = tmp.path() / "data" / "pavro" / "logs";
  {
    auto handle = logger::init_logger(app);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(handle->log_dir, fallback);
    EXPECT_FALSE(handle->default_guard.has_value());

    // Installed for every thread, and records of the libraries below come through.
    std::thread([] {
      logger::log_event(logger::Level::Info, "pavro::test", "from a thread", {});
      framework::forward_library_log({framework::LibraryLogLevel::Warn, "WebKit", "library says hi",
                                      "webkit::net", "net.c", 42});
      framework::forward_library_log(
          {framework::LibraryLogLevel::Warn, "Gtk", "filtered by its target", {}, {}, {}});
      framework::forward_library_log(
          {framework::LibraryLogLevel::Debug, "WebKit", "too verbose", {}, {}, {}});
    }).join();

    // A second installation fails.
    app.succeed(framework::fake::Op::AppLogDir);
    auto second = logger::init_logger(app);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("failed to install the log pipeline: "))
        << second.error();
    // The log directory was the first choice.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "state" / "pavro" / "logs"));
  }
  auto lines = json_lines(todays_file(fallback));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["fields"]["event"], "app_start");
  EXPECT_EQ(lines[0]["fields"]["log_dir"], fallback.string());
  EXPECT_EQ(lines[0]["fields"]["app_version"], std::string(framework::build_version()));
  EXPECT_EQ(lines[1]["fields"]["message"], "from a thread");
  EXPECT_EQ(lines[2]["level"], "WARN");
  EXPECT_EQ(lines[2]["fields"], (json{{"log.file", "net.c"},
                                      {"log.line", 42},
                                      {"log.module_path", "webkit::net"},
                                      {"log.target", "WebKit"},
                                      {"message", "library says hi"}}));
}

}  // namespace

namespace {

// Sets the process-wide log up, writes a line and ends the process without dropping the
// handle, as an exit from a command does.
[[noreturn]] void log_and_exit(const fs::path& root) {
  // Never destroyed, like shared application state at exit.
  auto* app = new framework::fake::FakeApp(root);
  auto* handle = new logger::Result<logger::LoggerHandle>(logger::init_logger(*app));
  if (!*handle) std::_Exit(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(25));  // the writer is idle now
  logger::log_event(logger::Level::Info, "pavro::test", "last words", {});
  std::exit(0);
}

TEST(InitLogger, LinesQueuedAtExitReachTheFile) {
  // The child is a fresh run of this test alone (no log set up yet); it learns the folder
  // from the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kDirVar = "PAVRO_TEST_EXIT_LOG_ROOT";
  std::optional<testsupport::TempDir> tmp;
  fs::path root;
  if (const char* inherited = std::getenv(kDirVar)) {
    root = inherited;
  } else {
    tmp.emplace();
    root = tmp->path();
    ::setenv(kDirVar, root.c_str(), 1);
  }
  EXPECT_EXIT(log_and_exit(root), ::testing::ExitedWithCode(0), "");
  ::unsetenv(kDirVar);
  auto lines = json_lines(todays_file(root / "state" / "pavro" / "logs"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["fields"]["message"], "last words");
}

}  // namespace
