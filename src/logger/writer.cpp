#include "logger/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logger/format.h"

namespace logger {

// --- DailyFileSink --------------------------------------------------------------------------

DailyFileSink::DailyFileSink(std::filesystem::path dir, std::string base_name)
    : dir_(std::move(dir)), base_name_(std::move(base_name)) {}

DailyFileSink::~DailyFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::string DailyFileSink::file_name_for(std::chrono::system_clock::time_point now) const {
  return base_name_ + "." + utc_date_text(now);
}

Result<void> DailyFileSink::open_day(const std::string& date) {
  std::filesystem::path path = dir_ / (base_name_ + "." + date);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    return std::unexpected("failed to open log file " + path.string() + ": " + std::strerror(err));
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  date_ = date;
  return {};
}

Result<std::unique_ptr<DailyFileSink>> DailyFileSink::open(
    std::filesystem::path dir, std::string base_name, std::chrono::system_clock::time_point now) {
  std::unique_ptr<DailyFileSink> sink(new DailyFileSink(std::move(dir), std::move(base_name)));
  if (auto opened = sink->open_day(utc_date_text(now)); !opened) {
    return std::unexpected(opened.error());
  }
  return sink;
}

void DailyFileSink::write_lines(std::string_view lines, std::chrono::system_clock::time_point now) {
  std::string date = utc_date_text(now);
  if (date != date_ || fd_ < 0) {
    // A new day (or a file that could not be opened before): the lines are lost if the
    // file cannot be opened; the next batch tries again.
    if (!open_day(date)) return;
  }
  const char* p = lines.data();
  std::size_t left = lines.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // disk full, file gone...: the rest of the batch is dropped
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// --- LogWriter ------------------------------------------------------------------------------

LogWriter::LogWriter(std::unique_ptr<LineSink> sink, std::size_t capacity, Clock clock)
    : sink_(std::move(sink)),
      capacity_(capacity),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
  thread_ = std::thread([this] { run(); });
}

LogWriter::~LogWriter() { shutdown(); }

bool LogWriter::push(std::string_view line) {
  std::unique_lock lock(mutex_);
  if (stopping_ || pending_lines_ >= capacity_) {
    ++dropped_;
    return false;
  }
  pending_ += line;
  ++pending_lines_;
  ++queued_total_;
  // While the writer polls, a line costs its caller no system call; only a sleeping
  // writer, or a burst that should not wait for the next poll, is woken.
  bool wake = writer_asleep_ || pending_lines_ == kWakeBacklog;
  writer_asleep_ = false;
  lock.unlock();
  if (wake) wake_.notify_one();
  return true;
}

void LogWriter::run() {
  std::string batch;
  std::size_t idle_polls = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (pending_.empty() && !stopping_) {
      if (idle_polls >= kIdlePollsBeforeSleep) {
        // Idle for a while: sleep until a caller wakes us.
        writer_asleep_ = true;
        wake_.wait(lock);
        writer_asleep_ = false;
      } else {
        wake_.wait_for(lock, kPollInterval);
        if (pending_.empty()) ++idle_polls;
      }
    }
    idle_polls = 0;
    if (pending_.empty() && stopping_) {
      finished_ = true;
      written_.notify_all();
      return;
    }
    batch.swap(pending_);
    std::size_t count = pending_lines_;
    pending_lines_ = 0;
    lock.unlock();
    sink_->write_lines(batch, clock_());
    batch.clear();
    if (batch.capacity() > kKeptBufferBytes) batch.shrink_to_fit();  // after a burst
    lock.lock();
    written_total_ += count;
    written_.notify_all();
  }
}

void LogWriter::flush() {
  std::unique_lock lock(mutex_);
  std::uint64_t target = queued_total_;
  if (written_total_ >= target || finished_) return;
  wake_.notify_one();  // do not wait for the next poll
  written_.wait(lock, [&] { return written_total_ >= target || finished_; });
}

void LogWriter::shutdown() {
  std::lock_guard shutdown_lock(shutdown_mutex_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t LogWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// --- WriterGuard ----------------------------------------------------------------------------

WriterGuard& WriterGuard::operator=(WriterGuard&& other) noexcept {
  if (this != &other) {
    if (writer_) writer_->shutdown();
    writer_ = std::move(other.writer_);
  }
  return *this;
}

WriterGuard::~WriterGuard() {
  if (writer_) writer_->shutdown();
}

}  // namespace logger
