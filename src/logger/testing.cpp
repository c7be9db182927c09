#include "logger/testing.h"

namespace logger::testing {

void MemorySink::write_lines(std::string_view lines, std::chrono::system_clock::time_point) {
  std::lock_guard lock(mutex_);
  while (!lines.empty()) {
    std::size_t end = lines.find('\n');
    std::size_t len = end == std::string_view::npos ? lines.size() : end + 1;
    lines_.emplace_back(lines.substr(0, len));
    lines.remove_prefix(len);
  }
}

std::vector<std::string> MemorySink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

LineCapture::LineCapture(Scope scope) {
  auto sink = std::make_unique<MemorySink>();
  sink_ = sink.get();
  writer_ = std::make_shared<LogWriter>(std::move(sink));
  auto dispatcher = std::make_shared<Dispatcher>(LevelFilter::standard(), writer_);
  if (scope == Scope::Thread) {
    thread_guard_.emplace(std::move(dispatcher));
  } else {
    process_guard_.emplace(std::move(dispatcher));
  }
}

LineCapture::~LineCapture() {
  thread_guard_.reset();
  process_guard_.reset();
  writer_->shutdown();
}

std::vector<std::string> LineCapture::lines() {
  writer_->flush();
  return sink_->lines();
}

std::vector<nlohmann::json> LineCapture::json_lines() {
  std::vector<nlohmann::json> out;
  for (const std::string& line : lines()) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace logger::testing
