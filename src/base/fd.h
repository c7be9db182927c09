// File descriptors: an owner that closes, and whole reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// Owns one file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now and reports the outcome, where a late write error shows: 0, or the errno.
  // An interrupted close has still released the descriptor and counts as done.
  int close();

 private:
  int fd_ = -1;
};

// Writes all of `data`, resuming after interruptions and short writes; the errno of the
// failure otherwise (EIO for a write that made no progress).
std::expected<void, int> write_all(int fd, const void* data, std::size_t size);
inline std::expected<void, int> write_all(int fd, std::string_view data) {
  return write_all(fd, data.data(), data.size());
}

// Reads to the end; the errno of the failure otherwise.
std::expected<std::string, int> read_all(int fd);
// The whole file; the errno of the failure otherwise.
std::expected<std::string, int> read_file(const std::filesystem::path& path);
// The whole file when it is a regular file of at most `max_bytes`: EINVAL for anything else
// at the path (a FIFO, which would block the reader, or a device that never ends), EFBIG
// for a larger file (also one that grows past the limit while it is read).
std::expected<std::string, int> read_regular_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes);

}  // namespace base
