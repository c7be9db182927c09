// Capturing log lines in tests.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "logger/dispatch.h"
#include "logger/writer.h"

namespace logger::testing {

// A sink that keeps the lines in memory.
class MemorySink final : public LineSink {
 public:
  void write_lines(std::string_view lines, std::chrono::system_clock::time_point now) override;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Sends the log events of this thread (Scope::Thread) or of every thread without a thread
// destination of its own (Scope::Process) to memory, through the standard filter and line
// format, until the capture is dropped.
class LineCapture {
 public:
  enum class Scope { Thread, Process };

  explicit LineCapture(Scope scope = Scope::Thread);
  ~LineCapture();
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;

  // The lines written so far (each with its "\n"), after waiting for the writer.
  std::vector<std::string> lines();
  // The same, parsed.
  std::vector<nlohmann::json> json_lines();

 private:
  MemorySink* sink_;
  std::shared_ptr<LogWriter> writer_;
  std::optional<DefaultGuard> thread_guard_;
  std::optional<ProcessOverrideGuard> process_guard_;
};

}  // namespace logger::testing
