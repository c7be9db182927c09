#include "framework/library_log.h"

#include <atomic>
#include <mutex>

namespace framework {
namespace {

std::atomic<LibraryLogSink> g_sink{nullptr};
std::atomic<std::uint8_t> g_max_level{0};
std::mutex g_install_mutex;

}  // namespace

Result<void> install_library_log_sink(LibraryLogSink sink, LibraryLogLevel max_level) {
  if (sink == nullptr) return std::unexpected(std::string("no log sink given"));
  std::lock_guard lock(g_install_mutex);
  if (g_sink.load(std::memory_order_acquire) != nullptr) {
    return std::unexpected(
        std::string("a sink for library log records has already been installed"));
  }
  g_max_level.store(static_cast<std::uint8_t>(max_level), std::memory_order_relaxed);
  g_sink.store(sink, std::memory_order_release);
  return {};
}

void forward_library_log(const LibraryLogRecord& record) {
  LibraryLogSink sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  if (static_cast<std::uint8_t>(record.level) > g_max_level.load(std::memory_order_relaxed)) {
    return;
  }
  sink(record);
}

}  // namespace framework
