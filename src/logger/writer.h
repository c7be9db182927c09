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

// How much disk the log may take. A day's file that reaches `max_file_bytes` is continued
// in "<base>.<date>.1", ".2"...; whenever a file is opened, the oldest log files of the
// folder are deleted until the others and a full current file fit in `max_total_bytes`.
struct LogSizeLimits {
  std::uint64_t max_file_bytes = 32ULL << 20;
  std::uint64_t max_total_bytes = 256ULL << 20;
};

// Appends lines to "<dir>/<base>.<YYYY-MM-DD>", the UTC date of the moment of writing; the
// first line written after 00:00 UTC opens the next day's file, and a full file goes on in
// the day's next part. A file never ends inside a line: a line longer than a whole file
// gets a file of its own.
//
// Files are created with mode 0600 (an existing one of ours is narrowed to 0600), and only
// a regular file of ours with a single link is appended to: a symbolic link, a FIFO or a
// hard link planted under a log name is left alone and the next part is used instead.
class DailyFileSink final : public LineSink {
 public:
  ~DailyFileSink() override;
  DailyFileSink(const DailyFileSink&) = delete;
  DailyFileSink& operator=(const DailyFileSink&) = delete;

  // Opens (creating it if needed) the file of the day of `now`: the day's last part when
  // it still has room.
  static Result<std::unique_ptr<DailyFileSink>> open(std::filesystem::path dir,
                                                     std::string base_name,
                                                     std::chrono::system_clock::time_point now,
                                                     LogSizeLimits limits = {});

  void write_lines(std::string_view lines, std::chrono::system_clock::time_point now) override;

  // The file name for the day of `now` (its first part).
  std::string file_name_for(std::chrono::system_clock::time_point now) const;
  // The name of the file being written.
  std::string current_file_name() const;

 private:
  DailyFileSink(std::filesystem::path dir, std::string base_name, LogSizeLimits limits);
  std::string part_name(const std::string& date, unsigned part) const;
  // Opens the day's last part (or the next one when it is full).
  Result<void> open_day(const std::string& date);
  // Opens part `first` of the day, or the first later one that can be opened safely.
  Result<void> open_part(const std::string& date, unsigned first);
  // Deletes the oldest log files until the others and a full current file fit the budget.
  void keep_within_budget();
  bool write_chunk(std::string_view chunk);

  std::filesystem::path dir_;
  std::string base_name_;
  LogSizeLimits limits_;
  std::string date_;   // date of the open file
  unsigned part_ = 0;  // 0: "<base>.<date>", n: "<base>.<date>.<n>"
  std::uint64_t size_ = 0;
  int fd_ = -1;
};

// A bounded queue with one writer thread. The writer sleeps until a line arrives and then
// writes everything queued by then in one batch: only the line that finds the writer asleep
// wakes it, so while lines keep coming the callers pay for no wake-ups, and an idle writer
// never wakes at all. The thread is its own rather than a base::TaskQueue's for that reason:
// a task (or a channel message) per line would allocate and wake the writer for every line,
// and neither bounds its queue by lines, dropping what does not fit.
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
