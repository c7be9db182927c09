#include "logger/writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono;

// A sink that blocks inside its first write until released, so the queue behind it fills.
class GateSink final : public logger::LineSink {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    std::vector<std::string> lines;
  };
  explicit GateSink(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void write_lines(std::string_view lines, system_clock::time_point) override {
    std::unique_lock lock(state_->mutex);
    state_->entered = true;
    state_->cv.notify_all();
    state_->cv.wait(lock, [&] { return state_->released; });
    while (!lines.empty()) {
      std::size_t len = lines.find('\n') + 1;
      state_->lines.emplace_back(lines.substr(0, len));
      lines.remove_prefix(len);
    }
  }

 private:
  std::shared_ptr<State> state_;
};

void overflow_drops_new_lines(std::size_t capacity) {
  auto state = std::make_shared<GateSink::State>();
  logger::LogWriter writer(std::make_unique<GateSink>(state), capacity);

  ASSERT_TRUE(writer.push("first\n"));
  {
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->entered; });  // writer holds "first"
  }
  for (std::size_t k = 0; k < capacity; ++k) {
    ASSERT_TRUE(writer.push("line " + std::to_string(k) + "\n"));
  }
  EXPECT_FALSE(writer.push("overflow 1\n"));
  EXPECT_FALSE(writer.push("overflow 2\n"));
  EXPECT_EQ(writer.dropped(), 2u);

  {
    std::lock_guard lock(state->mutex);
    state->released = true;
  }
  state->cv.notify_all();
  writer.flush();
  std::lock_guard lock(state->mutex);
  ASSERT_EQ(state->lines.size(), capacity + 1);
  EXPECT_EQ(state->lines.front(), "first\n");
  EXPECT_EQ(state->lines.back(), "line " + std::to_string(capacity - 1) + "\n");
}

TEST(LogWriter, FullQueueDropsTheNewLine) { overflow_drops_new_lines(3); }

TEST(LogWriter, DefaultQueueHolds128000Lines) {
  EXPECT_EQ(logger::kQueueCapacity, 128'000u);
  overflow_drops_new_lines(logger::kQueueCapacity);
}

TEST(LogWriter, ShutdownWritesQueuedLinesAndRefusesLaterOnes) {
  auto state = std::make_shared<GateSink::State>();
  state->released = true;
  auto writer = std::make_shared<logger::LogWriter>(std::make_unique<GateSink>(state));
  for (int k = 0; k < 1000; ++k) writer->push("x\n");
  { logger::WriterGuard guard(writer); }  // dropping the guard flushes and stops
  EXPECT_EQ(state->lines.size(), 1000u);
  EXPECT_FALSE(writer->push("late\n"));
  writer->flush();  // returns at once after shutdown
}

TEST(LogWriter, EveryLineReachesTheSinkWithoutAFlushAlsoAfterTheWriterSlept) {
  auto state = std::make_shared<GateSink::State>();
  state->released = true;
  logger::LogWriter writer(std::make_unique<GateSink>(state));
  const auto written = [&](std::size_t n) {
    return testsupport::eventually([&] {
      std::lock_guard lock(state->mutex);
      return state->lines.size() >= n;
    });
  };
  // A burst, then single lines that each find the writer asleep.
  for (int k = 0; k < 100; ++k) writer.push("burst\n");
  ASSERT_TRUE(written(100));
  for (std::size_t k = 1; k <= 3; ++k) {
    std::this_thread::sleep_for(milliseconds(20));
    writer.push("alone\n");
    ASSERT_TRUE(written(100 + k));
  }
}

// Runs `body` with the local time zone set far from UTC, so a file named by local date
// would differ from one named by UTC date.
class FarTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
    ::setenv("TZ", "<+14>-14", 1);  // UTC+14, no time-zone data needed
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(FarTimeZone, DailyFilesAreNamedByUtcDateAndRollAtUtcMidnight) {
  testsupport::TempDir dir;
  auto day = sys_days(year(2025) / 3 / 7);
  std::atomic<system_clock::time_point> now{system_clock::time_point(
      (day + hours(12)).time_since_epoch())};  // already 2025-03-08 in local time
  auto sink = logger::DailyFileSink::open(dir.path(), "clicker.log.jsonl", now.load());
  ASSERT_TRUE(sink) << sink.error();
  logger::LogWriter writer(std::move(*sink), logger::kQueueCapacity, [&] { return now.load(); });

  writer.push("a\n");
  writer.flush();
  now = system_clock::time_point((day + hours(23) + minutes(59) + seconds(59)).time_since_epoch());
  writer.push("b\n");
  writer.flush();
  now = system_clock::time_point((day + hours(24) + seconds(1)).time_since_epoch());
  writer.push("c\n");
  writer.flush();
  writer.shutdown();

  EXPECT_EQ(testsupport::read_file(dir.path() / "clicker.log.jsonl.2025-03-07"), "a\nb\n");
  EXPECT_EQ(testsupport::read_file(dir.path() / "clicker.log.jsonl.2025-03-08"), "c\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "clicker.log.jsonl"));
}

TEST(DailyFileSink, ContinuesTheDaysExistingFile) {
  testsupport::TempDir dir;
  auto now = system_clock::time_point(sys_days(year(2025) / 3 / 7).time_since_epoch());
  testsupport::write_file(dir.path() / "clicker.log.jsonl.2025-03-07", "old\n");
  auto sink = logger::DailyFileSink::open(dir.path(), "clicker.log.jsonl", now);
  ASSERT_TRUE(sink);
  (*sink)->write_lines("new 1\nnew 2\n", now);
  EXPECT_EQ(testsupport::read_file(dir.path() / "clicker.log.jsonl.2025-03-07"),
            "old\nnew 1\nnew 2\n");
}

TEST(DailyFileSink, OpenFailureIsReported) {
  testsupport::TempDir dir;
  auto sink =
      logger::DailyFileSink::open(dir.path() / "missing", "clicker.log.jsonl", system_clock::now());
  ASSERT_FALSE(sink);
  EXPECT_NE(sink.error().find("failed to open log file"), std::string::npos);
}

// The log files of a folder: name -> content.
std::map<std::string, std::string> log_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = testsupport::read_file(e.path());
  return out;
}

TEST(DailyFileSink, RollsWithinTheDayAndKeepsATotalBudget) {
  testsupport::TempDir dir;
  auto now = system_clock::time_point(sys_days(year(2025) / 3 / 7).time_since_epoch());
  testsupport::write_file(dir.path() / "clicker.log.jsonl.2025-03-01", std::string(900, 'x'));
  testsupport::write_file(dir.path() / "other.log", std::string(5000, 'o'));
  const logger::LogSizeLimits limits{1000, 3000};
  auto sink = logger::DailyFileSink::open(dir.path(), "clicker.log.jsonl", now, limits);
  ASSERT_TRUE(sink) << sink.error();
  // 100 lines of 100 bytes, in batches of 7 that never fit a file's end exactly.
  std::string batch;
  for (int i = 0; i < 100; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(99, '.');
    batch += line + "\n";
    if (i % 7 == 6 || i == 99) {
      (*sink)->write_lines(batch, now);
      batch.clear();
    }
  }
  const auto files = log_files(dir.path());
  std::uint64_t total = 0;
  for (const auto& [name, content] : files) {
    if (name == "other.log") continue;  // not a log file: never counted, never deleted
    EXPECT_LE(content.size(), limits.max_file_bytes) << name;
    EXPECT_EQ(content.size() % 100, 0U) << name << " holds a cut line";
    total += content.size();
  }
  EXPECT_LE(total, limits.max_total_bytes);
  EXPECT_TRUE(files.contains("other.log"));
  // Room is made from the day's own earlier parts: an earlier day's file is never deleted
  // for today's lines.
  EXPECT_EQ(files.at("clicker.log.jsonl.2025-03-01"), std::string(900, 'x'));
  EXPECT_FALSE(files.contains("clicker.log.jsonl.2025-03-07"));  // the day's oldest went first
  // Ten lines a part: the last line is the newest part's last.
  EXPECT_EQ((*sink)->current_file_name(), "clicker.log.jsonl.2025-03-07.9");
  EXPECT_TRUE(files.at("clicker.log.jsonl.2025-03-07.9")
                  .ends_with("line 99 " + std::string(91, '.') + "\n"));

  // A new sink continues the last part while it has room, and leaves a full one alone.
  sink->reset();
  auto again = logger::DailyFileSink::open(dir.path(), "clicker.log.jsonl", now, limits);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->current_file_name(), "clicker.log.jsonl.2025-03-07.10");
}

TEST(DailyFileSink, EarlierDaysOverTheBudgetAreKeptAndTheDayKeepsItsNewestPart) {
  testsupport::TempDir dir;
  auto now = system_clock::time_point(sys_days(year(2025) / 3 / 7).time_since_epoch());
  testsupport::write_file(dir.path() / "clicker.log.jsonl.2025-03-05", std::string(2500, 'x'));
  testsupport::write_file(dir.path() / "clicker.log.jsonl.2025-03-06", std::string(2500, 'y'));
  auto sink = logger::DailyFileSink::open(dir.path(), "clicker.log.jsonl", now, {1000, 3000});
  ASSERT_TRUE(sink) << sink.error();
  const std::string line = std::string(99, 'l') + "\n";
  for (int i = 0; i < 40; ++i) (*sink)->write_lines(line, now);
  const auto files = log_files(dir.path());
  EXPECT_EQ(files.at("clicker.log.jsonl.2025-03-05").size(), 2500U);
  EXPECT_EQ(files.at("clicker.log.jsonl.2025-03-06").size(), 2500U);
  // Today's earlier parts made way; the one being written stays.
  EXPECT_EQ(files.size(), 3U);
  EXPECT_EQ(files.at((*sink)->current_file_name()).size(), 1000U);
}

TEST(DailyFileSink, ALineLongerThanAFileGetsAFileOfItsOwn) {
  testsupport::TempDir dir;
  auto now = system_clock::time_point(sys_days(year(2025) / 3 / 7).time_since_epoch());
  auto sink = logger::DailyFileSink::open(dir.path(), "clicker.log.jsonl", now, {1000, 100000});
  ASSERT_TRUE(sink);
  const std::string huge(2500, 'h');
  (*sink)->write_lines("a\n" + huge + "\nb\n", now);
  EXPECT_EQ(log_files(dir.path()),
            (std::map<std::string, std::string>{{"clicker.log.jsonl.2025-03-07", "a\n"},
                                                {"clicker.log.jsonl.2025-03-07.1", huge + "\n"},
                                                {"clicker.log.jsonl.2025-03-07.2", "b\n"}}));
}

TEST(DailyFileSink, FilesArePrivateAndPlantedNamesAreNotFollowed) {
  testsupport::TempDir dir;
  auto now = system_clock::time_point(sys_days(year(2025) / 3 / 7).time_since_epoch());
  const auto victim = dir.path() / "victim";
  testsupport::write_file(victim, "keep\n");
  // A link under the day's name, a FIFO and a hard link under its next parts.
  std::filesystem::create_symlink(victim, dir.path() / "clicker.log.jsonl.2025-03-07");
  ASSERT_EQ(::mkfifo((dir.path() / "clicker.log.jsonl.2025-03-07.1").c_str(), 0600), 0);
  std::filesystem::create_hard_link(victim, dir.path() / "clicker.log.jsonl.2025-03-07.2");

  auto sink = logger::DailyFileSink::open(dir.path(), "clicker.log.jsonl", now);
  ASSERT_TRUE(sink) << sink.error();
  (*sink)->write_lines("line\n", now);
  EXPECT_EQ(testsupport::read_file(victim), "keep\n");
  EXPECT_EQ((*sink)->current_file_name(), "clicker.log.jsonl.2025-03-07.3");
  const auto written = dir.path() / "clicker.log.jsonl.2025-03-07.3";
  EXPECT_EQ(testsupport::read_file(written), "line\n");
  struct stat st {};
  ASSERT_EQ(::stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  // An existing file of ours that others may read is narrowed to 0600.
  testsupport::TempDir other;
  const auto open_file = other.path() / "clicker.log.jsonl.2025-03-07";
  testsupport::write_file(open_file, "old\n");
  ASSERT_EQ(::chmod(open_file.c_str(), 0644), 0);
  ASSERT_TRUE(logger::DailyFileSink::open(other.path(), "clicker.log.jsonl", now));
  ASSERT_EQ(::stat(open_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
}

}  // namespace
