#include "logger/writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/utc_time.h"
#include "logger/format.h"

namespace logger {

// --- DailyFileSink --------------------------------------------------------------------------

namespace {

// Parts tried past a name that cannot be used safely before giving up.
constexpr unsigned kPartTries = 16;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The part number in `name` when it is "<prefix>" (0) or "<prefix>.<digits>".
std::optional<unsigned> part_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (name.empty()) return 0U;
  if (name.front() != '.' || name.size() == 1 || name.size() > 10) return std::nullopt;
  unsigned n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

}  // namespace

DailyFileSink::DailyFileSink(std::filesystem::path dir, std::string base_name, LogSizeLimits limits)
    : dir_(std::move(dir)), base_name_(std::move(base_name)), limits_(limits) {
  if (limits_.max_file_bytes == 0) limits_.max_file_bytes = 1;
}

DailyFileSink::~DailyFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::string DailyFileSink::file_name_for(std::chrono::system_clock::time_point now) const {
  return base_name_ + "." + base::utc_date_text(now);
}

std::string DailyFileSink::part_name(const std::string& date, unsigned part) const {
  std::string name = base_name_ + "." + date;
  if (part > 0) name += "." + std::to_string(part);
  return name;
}

std::string DailyFileSink::current_file_name() const { return part_name(date_, part_); }

Result<void> DailyFileSink::open_part(const std::string& date, unsigned first) {
  std::string last_error = "no usable file name";
  for (unsigned part = first; part < first + kPartTries; ++part) {
    const std::filesystem::path path = dir_ / part_name(date, part);
    // O_NONBLOCK: a FIFO under the name must not hang the writer.
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
      const int err = errno;
      last_error = "failed to open log file " + path.string() + ": " + std::strerror(err);
      if (err == ELOOP || err == ENXIO || err == EISDIR || err == EACCES) continue;
      return std::unexpected(last_error);
    }
    struct stat st {};
    const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                        st.st_nlink == 1 && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
    if (!usable) {
      ::close(fd);
      last_error = "refused log file " + path.string() + ": not a private regular file";
      continue;
    }
    if (static_cast<std::uint64_t>(st.st_size) >= limits_.max_file_bytes) {
      ::close(fd);  // full: the next part
      continue;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    date_ = date;
    part_ = part;
    size_ = static_cast<std::uint64_t>(st.st_size);
    keep_within_budget();
    return {};
  }
  return std::unexpected(last_error);
}

Result<void> DailyFileSink::open_day(const std::string& date) {
  // Continue the day's last part.
  unsigned last = 0;
  const std::string prefix = base_name_ + "." + date;
  if (DirHandle listing{::opendir(dir_.c_str())}) {
    while (dirent* e = ::readdir(listing.get())) {
      if (auto part = part_of(e->d_name, prefix)) last = std::max(last, *part);
    }
  }
  return open_part(date, last);
}

void DailyFileSink::keep_within_budget() {
  DirHandle listing{::opendir(dir_.c_str())};
  if (!listing) return;
  const int dir_fd = ::dirfd(listing.get());
  struct Old {
    std::string name;
    timespec modified;
    std::uint64_t size;
  };
  // Only the day's own earlier parts make room: the files of other days are what the user
  // looks back at, and set-up's retention alone removes them.
  std::vector<Old> others;
  std::uint64_t total = 0;
  const std::string current = current_file_name();
  const std::string today = base_name_ + "." + date_;
  while (dirent* e = ::readdir(listing.get())) {
    std::string_view name = e->d_name;
    if (!name.starts_with(base_name_) || name == current) continue;
    struct stat st {};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    total += static_cast<std::uint64_t>(st.st_size);
    if (!part_of(name, today)) continue;
    others.push_back(Old{std::string(name), st.st_mtim, static_cast<std::uint64_t>(st.st_size)});
  }
  const std::uint64_t room = limits_.max_total_bytes > limits_.max_file_bytes
                                 ? limits_.max_total_bytes - limits_.max_file_bytes
                                 : 0;
  if (total <= room) return;
  // Oldest first; files of equal times (the file system's clock is coarse) by day and part.
  const auto day_and_part = [this](const std::string& name) {
    const std::string_view rest = std::string_view(name).substr(base_name_.size());
    const std::string_view day = rest.substr(0, 11);  // ".YYYY-MM-DD"
    const auto part = part_of(rest, day);
    return std::pair(std::string(day), part.value_or(0));
  };
  std::sort(others.begin(), others.end(), [&](const Old& a, const Old& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
    return day_and_part(a.name) < day_and_part(b.name);
  });
  for (const Old& o : others) {
    if (total <= room) break;
    if (::unlinkat(dir_fd, o.name.c_str(), 0) == 0) total -= o.size;
  }
}

Result<std::unique_ptr<DailyFileSink>> DailyFileSink::open(
    std::filesystem::path dir, std::string base_name, std::chrono::system_clock::time_point now,
    LogSizeLimits limits) {
  std::unique_ptr<DailyFileSink> sink(
      new DailyFileSink(std::move(dir), std::move(base_name), limits));
  if (auto opened = sink->open_day(base::utc_date_text(now)); !opened) {
    return std::unexpected(opened.error());
  }
  return sink;
}

bool DailyFileSink::write_chunk(std::string_view chunk) {
  while (!chunk.empty()) {
    ssize_t n = ::write(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // disk full, file gone...
    }
    chunk.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

void DailyFileSink::write_lines(std::string_view lines, std::chrono::system_clock::time_point now) {
  std::string date = base::utc_date_text(now);
  if (date != date_ || fd_ < 0) {
    // A new day (or a file that could not be opened before): the lines are lost if the
    // file cannot be opened; the next batch tries again.
    if (!open_day(date)) return;
  }
  const std::uint64_t max = limits_.max_file_bytes;
  while (!lines.empty()) {
    if (size_ >= max && !open_part(date_, part_ + 1)) return;
    const std::uint64_t room = max - size_;
    std::size_t take = lines.size();
    if (take > room) {
      // The whole lines that still fit; none: a new part, unless this file is empty, which
      // then takes one line however long it is.
      const std::size_t cut = lines.rfind('\n', static_cast<std::size_t>(room) - 1);
      if (cut != std::string_view::npos) {
        take = cut + 1;
      } else if (size_ > 0) {
        if (!open_part(date_, part_ + 1)) return;
        continue;
      } else {
        const std::size_t end = lines.find('\n');
        take = end == std::string_view::npos ? lines.size() : end + 1;
      }
    }
    if (!write_chunk(lines.substr(0, take))) return;  // the rest of the batch is dropped
    lines.remove_prefix(take);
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
  // A writer that is busy with the previous batch takes this line with its next one; only
  // a sleeping writer needs waking, once.
  const bool wake = writer_asleep_;
  writer_asleep_ = false;
  lock.unlock();
  if (wake) wake_.notify_one();
  return true;
}

void LogWriter::run() {
  std::string batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (pending_.empty() && !stopping_) {
      writer_asleep_ = true;
      wake_.wait(lock);
      writer_asleep_ = false;
    }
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
