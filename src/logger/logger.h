// The structured log: JSON-lines files, one per UTC day, written by one background thread.
//
//   {"timestamp":"2025-03-07T08:15:30.51234Z","level":"INFO","fields":{"event":"click_stop",...}}
//
// Set-up: init_logger once at start-up (process-wide), or init_logger_with_dir (calling
// thread only; the mock trace mode). Events: logger/events.h (the named events) or
// logger::log_event (logger/dispatch.h) with a target, a message and typed fields.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "logger/dispatch.h"
#include "logger/field.h"
#include "logger/result.h"
#include "logger/writer.h"

namespace logger {

// Base name of the log files; each day's file is "<base>.<YYYY-MM-DD>" (UTC).
inline constexpr std::string_view kLogFileName = "clicker.log.jsonl";

// Target of the events this module writes.
inline constexpr std::string_view kTarget = "pavro::logger";

// The log pipeline's lifetime. Members are dropped in reverse order: first the thread's
// installation, then the writer (which writes what is still queued and stops).
struct LoggerHandle {
  WriterGuard guard;
  // Present only for init_logger_with_dir; must be dropped on the thread that set up.
  std::optional<DefaultGuard> default_guard;
  std::filesystem::path log_dir;
  std::string file_name;
};

// The filtered formatting layer over a running writer, and that writer's guard.
struct LogLayer {
  std::shared_ptr<Dispatcher> dispatcher;
  WriterGuard guard;
};

// Creates `dir` (and its parents), deletes all but the five newest log files there, opens
// the day's file behind the background writer and builds the filtered JSON layer.
// Errors: "failed to create log directory \"<dir>\": <reason>", or the reason the day's file
// could not be opened.
Result<LogLayer> build_log_layer(const std::filesystem::path& dir);

// Sets the log up for the whole process in the application's log directory (or, when that
// cannot be resolved, in "logs" of the application data directory), takes the records of the
// libraries below the framework, and writes the start line. Only one process-wide set-up can
// ever succeed; a second one fails with the installation-failure text.
Result<LoggerHandle> init_logger(framework::AppHandle& app);

// Sets up the same pipeline in `dir` for the calling thread only (no library records) and
// writes the start line with the build's version.
Result<LoggerHandle> init_logger_with_dir(const std::filesystem::path& dir);

}  // namespace logger
