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

std::vector<PhysicalPosition> FakeApp::ripples() const {
  std::lock_guard lock(mutex_);
  std::vector<PhysicalPosition> out;
  for (const Call& call : calls_) {
    if (call.op == Op::ClickRipple)
      out.push_back({call.payload["x"].get<std::int32_t>(), call.payload["y"].get<std::int32_t>()});
  }
  return out;
}

void FakeApp::click_ripple(PhysicalPosition at) {
  std::lock_guard lock(mutex_);
  (void)record({Op::ClickRipple, {}, {}, Json{{"x", at.x}, {"y", at.y}}});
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

// ---- windows, menus, tray, exit ---------------------------------------------------------

void FakeApp::fail_window_op(std::string op, std::string message) {
  std::lock_guard lock(window_failures_mutex_);
  window_failures_[std::move(op)] = std::move(message);
}

void FakeApp::succeed_window_op(const std::string& op) {
  std::lock_guard lock(window_failures_mutex_);
  window_failures_.erase(op);
}

std::optional<std::string> FakeApp::window_op_failure(const std::string& op) const {
  std::lock_guard lock(window_failures_mutex_);
  auto it = window_failures_.find(op);
  if (it == window_failures_.end()) return std::nullopt;
  return it->second;
}

void FakeApp::note_window_op(const std::string& label, const std::string& op, bool failed) {
  std::lock_guard lock(mutex_);
  Call call{Op::WindowOp, label, op, {}};
  call.failed = failed;
  calls_.push_back(std::move(call));
}

void FakeApp::set_primary_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  primary_monitor_ = std::move(monitor);
}

void FakeApp::set_current_monitor(const std::string& label, std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  current_monitors_[label] = std::move(monitor);
}

std::optional<Monitor> FakeApp::monitor_of(const std::string& label) const {
  std::lock_guard lock(mutex_);
  if (auto it = current_monitors_.find(label); it != current_monitors_.end()) return it->second;
  return primary_monitor_;
}

std::optional<Monitor> FakeApp::primary() const {
  std::lock_guard lock(mutex_);
  return primary_monitor_;
}

std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) const {
  return window(std::string(label));
}

void FakeApp::destroy_window(std::string_view label) {
  auto removed = window(std::string(label));
  if (!removed) return;
  remove_window(std::string(label));
  removed->fire(WindowEvent::Destroyed);
}

Result<std::shared_ptr<Window>> FakeApp::create_window(const WindowAttributes& attributes) {
  {
    std::lock_guard lock(mutex_);
    if (auto error = record({Op::CreateWindow, attributes.label, attributes.url, {}})) {
      return std::unexpected(*error);
    }
    if (window_objects_.contains(attributes.label)) {
      return std::unexpected("a window labelled `" + attributes.label + "` already exists");
    }
  }
  auto made = add_window(attributes.label);
  made->apply_attributes(attributes);
  return std::shared_ptr<Window>(made);
}

Result<Menu> FakeApp::new_menu(std::vector<MenuItem> items) {
  {
    std::lock_guard lock(mutex_);
    if (auto error = record({Op::NewMenu, {}, {}, {}})) return std::unexpected(*error);
  }
  return check_menu(std::move(items));
}

Result<void> FakeApp::set_app_menu(const Menu& menu_bar) {
  std::lock_guard lock(mutex_);
  if (auto error = record({Op::SetAppMenu, {}, {}, {}})) return std::unexpected(*error);
  app_menu_ = menu_bar;
  return {};
}

Result<void> FakeApp::create_tray(TrayAttributes attributes) {
  std::lock_guard lock(mutex_);
  if (auto error = record({Op::CreateTray, attributes.id, {}, {}})) {
    return std::unexpected(*error);
  }
  std::string id = attributes.id;
  trays_.insert_or_assign(std::move(id), std::move(attributes));
  return {};
}

bool FakeApp::has_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  return trays_.contains(id);
}

bool FakeApp::tray_shown(std::string_view id) {
  std::lock_guard lock(mutex_);
  return tray_host_ && trays_.contains(id);
}

void FakeApp::set_tray_host(bool present) {
  std::lock_guard lock(mutex_);
  tray_host_ = present;
}

Result<void> FakeApp::set_tray_menu(std::string_view id, const Menu& menu) {
  std::lock_guard lock(mutex_);
  if (auto error = record({Op::SetTrayMenu, std::string(id), {}, {}})) {
    return std::unexpected(*error);
  }
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::unexpected("no tray icon `" + std::string(id) + "`");
  it->second.menu = menu;
  return {};
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  record({Op::Exit, {}, {}, code});
  if (!exit_code_) exit_code_ = code;
}

std::optional<Menu> FakeApp::app_menu() const {
  std::lock_guard lock(mutex_);
  return app_menu_;
}

std::optional<Menu> FakeApp::tray_menu(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second.menu;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeApp::choose_tray_item(std::string_view tray_id, std::string_view item_id) {
  MenuEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(tray_id);
    if (it == trays_.end()) return;
    handler = it->second.on_menu;
  }
  if (handler) handler(item_id);
}

void FakeApp::click_tray(std::string_view tray_id, TrayClick kind, MouseButton button) {
  TrayIconHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(tray_id);
    if (it == trays_.end()) return;
    handler = it->second.on_icon;
  }
  if (handler) handler(kind, button);
}

}  // namespace framework::fake
