// The non-blocking log writer: callers queue finished lines; one background thread hands them
// to a sink (the day's log file). A line that finds the queue full is dropped, so logging
// never waits for the disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logger/result.h"

namespace logger {

// Lines a writer holds at most before it drops new ones.
inline constexpr std::size_t kQueueCapacity = 128'000;

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Where the writer thread puts lines. Only the writer thread calls write_lines.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Writes `lines`: one or more complete lines, each ending in "\n"; `now` is the moment of
  // writing. Failures are swallowed: the lines are lost.
  virtual void write_lines(std::string_view lines, std::chrono::system_clock::time_point now) = 0;
};

// Appends lines to "<dir>/<base>.<YYYY-MM-DD>", the UTC date of the moment of writing; the
// first line written after 00:00 UTC opens the next day's file.
class DailyFileSink final : public LineSink {
 public:
  ~DailyFileSink() override;
  DailyFileSink(const DailyFileSink&) = delete;
  DailyFileSink& operator=(const DailyFileSink&) = delete;

  // Opens (creating it if needed) the file of the day of `now`.
  static Result<std::unique_ptr<DailyFileSink>> open(std::filesystem::path dir,
                                                     std::string base_name,
                                                     std::chrono::system_clock::time_point now);

  void write_lines(std::string_view lines, std::chrono::system_clock::time_point now) override;

  // The file name for the day of `now`.
  std::string file_name_for(std::chrono::system_clock::time_point now) const;

 private:
  DailyFileSink(std::filesystem::path dir, std::string base_name);
  Result<void> open_day(const std::string& date);

  std::filesystem::path dir_;
  std::string base_name_;
  std::string date_;  // date of the open file
  int fd_ = -1;
};

// A bounded queue with one writer thread. The writer picks lines up every kPollInterval
// while lines keep coming, so callers never pay for waking it; after a second without lines
// it sleeps until the next line wakes it.
class LogWriter {
 public:
  LogWriter(std::unique_ptr<LineSink> sink, std::size_t capacity = kQueueCapacity,
            Clock clock = {});
  ~LogWriter();  // same as shutdown()
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues a copy of `line` (which ends in "\n"); false (and the line dropped) when the
  // queue is full or the writer has been shut down. Never blocks on the sink.
  bool push(std::string_view line);

  // Waits until every line queued before the call has been handed to the sink.
  void flush();

  // Writes the lines still queued, stops the thread; later pushes are dropped. Idempotent.
  void shutdown();

  std::uint64_t dropped() const;
  std::size_t capacity() const { return capacity_; }

  static constexpr std::chrono::milliseconds kPollInterval{10};
  static constexpr std::size_t kIdlePollsBeforeSleep = 100;
  // A backlog this long wakes the writer before its next poll.
  static constexpr std::size_t kWakeBacklog = 1024;
  // Buffer capacity kept between batches; a burst's larger buffer is given back.
  static constexpr std::size_t kKeptBufferBytes = 1 << 20;

 private:
  void run();

  std::unique_ptr<LineSink> sink_;
  const std::size_t capacity_;
  Clock clock_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // writer waits for lines
  std::condition_variable written_;  // flush() waits for progress
  // Queued lines, back to back: one buffer that the writer swaps with its own, so queueing
  // a line allocates nothing once the buffers have grown.
  std::string pending_;
  std::size_t pending_lines_ = 0;
  bool writer_asleep_ = false;
  bool stopping_ = false;
  bool finished_ = false;  // the writer thread has ended
  std::uint64_t queued_total_ = 0;
  std::uint64_t written_total_ = 0;
  std::uint64_t dropped_ = 0;

  std::mutex shutdown_mutex_;
  std::thread thread_;
};

// Keeps a writer running; dropping the guard flushes the queued lines and stops the writer.
class WriterGuard {
 public:
  WriterGuard() = default;
  explicit WriterGuard(std::shared_ptr<LogWriter> writer) : writer_(std::move(writer)) {}
  WriterGuard(WriterGuard&&) noexcept = default;
  WriterGuard& operator=(WriterGuard&& other) noexcept;
  ~WriterGuard();

  LogWriter* writer() const { return writer_.get(); }

 private:
  std::shared_ptr<LogWriter> writer_;
};

}  // namespace logger
