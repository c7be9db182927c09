#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>

#include "hotkey/service.h"
#include "shell/dispatcher.h"
#include "shell/usage_analytics.h"

namespace shell {

namespace {

void write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

Console Console::standard() {
  return {[](std::string_view line) { write_line(stdout, line); },
          [](std::string_view line) { write_line(stderr, line); }};
}

void Console::print_out(std::string_view text) const {
  if (out) out(text);
}

void Console::print_err(std::string_view text) const {
  if (err) err(text);
}

Shell::Shell(std::shared_ptr<framework::AppHandle> app, Options options)
    : app_(std::move(app)),
      options_(std::move(options)),
      platform_(options_.platform ? options_.platform : platform::current_shared()),
      pool_({.max_threads = options_.async_workers, .name = "pavro-async"}) {
  if (!options_.getenv) {
    options_.getenv = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
  }
  usage_ = std::make_unique<UsageCollector>(default_usage_options(options_.getenv));
  hotkey_service_ = std::make_unique<hotkey::HotkeyService>();
}

Shell::~Shell() {
  // The command workers stop first: no call still queued runs against state that is going.
  dispatcher_.reset();
  pool_.stop();
  // No hotkey acts on what goes next.
  hotkey_service_->stop();
  // A recording or a replay still running ends before the application it reports to goes.
  if (recorder_) recorder_->shutdown(*app_);
  // Kept recordings whose last write failed get one more try.
  if (recording_store_) {
    if (auto flushed = recording_store_->flush(); !flushed)
      options_.console.print_err("[recording] recordings not saved at exit: " +
                                 flushed.error().text());
  }
}

Dispatcher& Shell::install_commands(CommandTable table) {
  if (!dispatcher_) dispatcher_ = std::make_unique<Dispatcher>(*this, std::move(table));
  return *dispatcher_;
}

void Shell::register_logger(logger::LoggerHandle handle) {
  if (!logger_) logger_.emplace(std::move(handle));
}

void Shell::register_click(click_controller::ClickController controller) {
  if (!click_) click_.emplace(std::move(controller));
}

void Shell::register_recorder(recording::RecorderManager recorder) {
  if (!recorder_) recorder_.emplace(std::move(recorder));
}

void Shell::note_replay(std::uint64_t run_id, std::string session_id) {
  std::lock_guard lock(replay_mu_);
  replay_run_id_ = run_id;
  replay_session_id_ = std::move(session_id);
}

std::optional<std::string> Shell::replay_session(std::uint64_t run_id) const {
  std::lock_guard lock(replay_mu_);
  if (replay_run_id_ == 0 || replay_run_id_ != run_id) return std::nullopt;
  return replay_session_id_;
}

void Shell::register_recording_store(std::shared_ptr<recording::RecordingStore> store) {
  if (!recording_store_) recording_store_ = std::move(store);
}

void Shell::register_updater(std::unique_ptr<UpdaterState> state) {
  if (!updater_) updater_ = std::move(state);
}

}  // namespace shell
