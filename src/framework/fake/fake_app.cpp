#include "framework/fake/fake_app.h"

#include <utility>

#include "framework/app_info.h"

namespace framework::fake {

FakeApp::FakeApp(const std::filesystem::path& root)
    : FakeApp(user_dirs_under(root), std::string(build_version())) {}

FakeApp::FakeApp(UserDirs dirs, std::string version)
    : dirs_(std::move(dirs)), version_(std::move(version)) {}

void FakeApp::fail(Op op, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(message);
}

void FakeApp::succeed(Op op) {
  std::lock_guard lock(mutex_);
  failures_.erase(op);
}

void FakeApp::set_windows(std::set<std::string> labels) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(labels);
}

void FakeApp::set_version(std::string version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

void FakeApp::set_dirs(UserDirs dirs) {
  std::lock_guard lock(mutex_);
  dirs_ = std::move(dirs);
}

std::vector<Call> FakeApp::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<Call> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  for (const Call& call : calls_) {
    if ((call.op == Op::Emit || call.op == Op::EmitTo || call.op == Op::WindowEmit) && !call.failed)
      out.push_back(call);
  }
  return out;
}

void FakeApp::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<std::string> FakeApp::record(Call call) const {
  // Called with mutex_ held.
  auto failure = failures_.find(call.op);
  std::optional<std::string> error;
  if (failure != failures_.end()) error = failure->second;
  call.failed = error.has_value();
  calls_.push_back(std::move(call));
  return error;
}

void FakeApp::deliver(std::string_view event, const Json& payload) {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.first == event) handlers.push_back(listener.second);
    }
  }
  // Outside the lock: a handler may call back into the handle.
  for (const EventHandler& handler : handlers) handler(event, payload);
}

Result<void> FakeApp::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (auto error = record({Op::Emit, {}, std::string(event), payload})) {
      return std::unexpected(*error);
    }
  }
  deliver(event, payload);
  return {};
}

Result<void> FakeApp::emit_to(std::string_view window_label, std::string_view event,
                              const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    Call call{Op::EmitTo, std::string(window_label), std::string(event), payload};
    if (!failures_.contains(Op::EmitTo) && windows_ &&
        !windows_->contains(std::string(window_label))) {
      call.failed = true;
      calls_.push_back(std::move(call));
      return std::unexpected("window not found: " + std::string(window_label));
    }
    if (auto error = record(std::move(call))) return std::unexpected(*error);
  }
  deliver(event, payload);
  return {};
}

Result<ListenerId> FakeApp::listen_any(std::string_view event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto error = record({Op::ListenAny, {}, std::string(event), {}})) {
    return std::unexpected(*error);
  }
  ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::string(event), std::move(handler)));
  return id;
}

void FakeApp::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  record({Op::Unlisten, {}, {}, {}});
  listeners_.erase(id);
}

Result<std::filesystem::path> FakeApp::dir(Op op,
                                           const Result<std::filesystem::path>& value) const {
  std::lock_guard lock(mutex_);
  if (auto error = record({op, {}, {}, {}})) return std::unexpected(*error);
  return value;
}

Result<std::filesystem::path> FakeApp::app_config_dir() const {
  return dir(Op::AppConfigDir, dirs_.config);
}
Result<std::filesystem::path> FakeApp::app_data_dir() const {
  return dir(Op::AppDataDir, dirs_.data);
}
Result<std::filesystem::path> FakeApp::app_log_dir() const {
  return dir(Op::AppLogDir, dirs_.logs);
}
Result<std::filesystem::path> FakeApp::app_cache_dir() const {
  return dir(Op::AppCacheDir, dirs_.cache);
}
Result<std::filesystem::path> FakeApp::app_runtime_dir() const {
  return dir(Op::AppRuntimeDir, dirs_.runtime);
}
Result<std::filesystem::path> FakeApp::temp_dir() const { return dir(Op::TempDir, dirs_.temp); }

std::string FakeApp::package_version() const {
  std::lock_guard lock(mutex_);
  record({Op::PackageVersion, {}, {}, {}});
  return version_;
}

Result<void> FakeApp::run_on_main_thread(MainThreadTask task) {
  std::lock_guard lock(mutex_);
  if (auto error = record({Op::RunOnMainThread, {}, {}, {}})) return std::unexpected(*error);
  main_tasks_.push_back(std::move(task));
  return {};
}

std::size_t FakeApp::run_main_thread_tasks() {
  std::size_t ran = 0;
  for (;;) {
    std::vector<MainThreadTask> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(main_tasks_);
    }
    if (batch.empty()) return ran;
    for (MainThreadTask& task : batch) {
      task();
      ++ran;
    }
  }
}

std::size_t FakeApp::pending_main_thread_tasks() const {
  std::lock_guard lock(mutex_);
  return main_tasks_.size();
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  auto window = std::make_shared<FakeWindow>(*this, label);
  std::shared_ptr<FakeWindow> replaced;
  {
    std::lock_guard lock(mutex_);
    if (auto it = window_objects_.find(label); it != window_objects_.end()) replaced = it->second;
    window_objects_[label] = window;
    if (windows_) windows_->insert(label);
  }
  if (replaced) {
    std::lock_guard lock(replaced->mu_);
    replaced->destroyed_ = true;
  }
  return window;
}

void FakeApp::remove_window(const std::string& label) {
  std::shared_ptr<FakeWindow> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = window_objects_.find(label);
    if (it == window_objects_.end()) return;
    removed = it->second;
    window_objects_.erase(it);
    if (windows_) windows_->erase(label);
  }
  std::lock_guard lock(removed->mu_);
  removed->destroyed_ = true;
  removed->visible_ = false;
  removed->focused_ = false;
}

std::shared_ptr<FakeWindow> FakeApp::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = window_objects_.find(label);
  return it == window_objects_.end() ? nullptr : it->second;
}

FakeGlobalShortcuts& FakeApp::shortcuts() { return shortcuts_; }

void FakeApp::set_global_shortcuts(std::shared_ptr<GlobalShortcuts> facility) {
  std::lock_guard lock(mutex_);
  installed_shortcuts_ = std::move(facility);
}

std::shared_ptr<Window> FakeApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto error = record({Op::GetWindow, std::string(label), {}, {}})) return nullptr;
  auto it = window_objects_.find(std::string(label));
  return it == window_objects_.end() ? nullptr : it->second;
}

GlobalShortcuts& FakeApp::global_shortcuts() {
  std::lock_guard lock(mutex_);
  if (installed_shortcuts_) return *installed_shortcuts_;
  return shortcuts_;
}

Result<void> FakeApp::emit_through_window(const std::string& label, std::string_view event,
                                          const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    if (auto error = record({Op::WindowEmit, label, std::string(event), payload}))
      return std::unexpected(*error);
  }
  deliver(event, payload);
  return {};
}

}  // namespace framework::fake
