#include "logger/logger.h"

#include <cctype>

#include "base/json_text.h"
#include "framework/app_info.h"
#include "framework/library_log.h"
#include "logger/events.h"
#include "logger/format.h"
#include "logger/retention.h"

namespace logger {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallFailed = "failed to install the log pipeline: ";

Level from_library_level(framework::LibraryLogLevel level) {
  switch (level) {
    case framework::LibraryLogLevel::Error:
      return Level::Error;
    case framework::LibraryLogLevel::Warn:
      return Level::Warn;
    case framework::LibraryLogLevel::Info:
      return Level::Info;
    case framework::LibraryLogLevel::Debug:
      return Level::Debug;
    case framework::LibraryLogLevel::Trace:
      return Level::Trace;
  }
  return Level::Info;
}

// Records of other libraries, written with their own target.
void write_library_record(const framework::LibraryLogRecord& record) {
  Level level = from_library_level(record.level);
  if (!enabled(level, record.target)) return;
  Field fields[] = {
      Field("log.target", record.target),
      Field("log.module_path", record.module_path),
      Field("log.file", record.file),
      Field("log.line", record.line),
  };
  log_event(level, record.target, record.message, fields);
}

framework::LibraryLogLevel to_library_level(Level level) {
  return static_cast<framework::LibraryLogLevel>(static_cast<std::uint8_t>(level));
}

bool blank(std::string_view text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Result<LogLayer> build_log_layer(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // 0777 before the umask
  if (ec || !fs::is_directory(dir)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return std::unexpected("failed to create log directory " + base::debug_quote(dir.string()) +
                           ": " + ec.message());
  }
  apply_retention(dir, kLogFileName);

  auto now = std::chrono::system_clock::now();
  auto sink = DailyFileSink::open(dir, std::string(kLogFileName), now);
  if (!sink) return std::unexpected(sink.error());
  auto writer = std::make_shared<LogWriter>(std::move(*sink));
  auto dispatcher = std::make_shared<Dispatcher>(LevelFilter::standard(), writer);
  return LogLayer{std::move(dispatcher), WriterGuard(std::move(writer))};
}

Result<LoggerHandle> init_logger(framework::AppHandle& app) {
  fs::path log_path;
  if (auto log_dir = app.app_log_dir()) {
    log_path = *log_dir / kLogFileName;
  } else {
    auto data_dir = app.app_data_dir();
    if (!data_dir) return std::unexpected("failed to resolve log path: " + data_dir.error());
    log_path = *data_dir / "logs" / kLogFileName;
  }
  if (!log_path.has_parent_path()) return std::unexpected(std::string("log dir missing"));
  fs::path dir = log_path.parent_path();

  auto layer = build_log_layer(dir);
  if (!layer) return std::unexpected(layer.error());
  if (auto installed = set_global_default(layer->dispatcher); !installed) {
    return std::unexpected(std::string(kInstallFailed) + installed.error());
  }
  if (auto bridged = framework::install_library_log_sink(
          &write_library_record, to_library_level(layer->dispatcher->filter().max_level()));
      !bridged) {
    return std::unexpected(std::string(kInstallFailed) + bridged.error());
  }

  std::string version = app.package_version();
  if (blank(version)) version = std::string(framework::build_version());
  log_app_start(dir, version);
  return LoggerHandle{std::move(layer->guard), std::nullopt, dir, std::string(kLogFileName)};
}

Result<LoggerHandle> init_logger_with_dir(const fs::path& dir) {
  auto layer = build_log_layer(dir);
  if (!layer) return std::unexpected(layer.error());
  LoggerHandle handle{std::move(layer->guard), DefaultGuard(std::move(layer->dispatcher)), dir,
                      std::string(kLogFileName)};
  log_app_start(dir, framework::build_version());
  return handle;
}

}  // namespace logger
