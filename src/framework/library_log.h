// A hand-off point for log records that libraries below the framework (GLib, GTK, WebKit)
// write through their own plain logging interfaces: a level, a target (the log domain), a
// message and optionally where it was written. The framework forwards every such record
// here; the application's log installs the one sink that takes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/app_handle.h"

namespace framework {

// Most severe first.
enum class LibraryLogLevel : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

struct LibraryLogRecord {
  LibraryLogLevel level = LibraryLogLevel::Info;
  std::string_view target;
  std::string_view message;
  std::optional<std::string_view> module_path;
  std::optional<std::string_view> file;
  std::optional<std::uint32_t> line;
};

using LibraryLogSink = void (*)(const LibraryLogRecord& record);

// Installs the process's sink, which receives the records at `max_level` and more severe.
// Only one sink can ever be installed; a second call fails.
Result<void> install_library_log_sink(LibraryLogSink sink, LibraryLogLevel max_level);

// Hands a record to the sink; does nothing when no sink is installed or the record is more
// verbose than the sink asked for. Any thread.
void forward_library_log(const LibraryLogRecord& record);

}  // namespace framework
