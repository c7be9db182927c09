// An in-memory application handle for tests: records every call in order, delivers emitted
// events to application-level listeners, keeps main-thread work in a queue that the test
// runs, and can be told to fail any operation.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/fake/fake_window.h"
#include "framework/user_dirs.h"

namespace framework::fake {

// Every operation of AppHandle.
enum class Op {
  Emit,
  EmitTo,
  ListenAny,
  Unlisten,
  AppConfigDir,
  AppDataDir,
  AppLogDir,
  AppCacheDir,
  AppRuntimeDir,
  TempDir,
  PackageVersion,
  RunOnMainThread,
  GetWindow,
  WindowEmit,  // an event sent through a window's handle; `label` is the window's
  // An operation on a window: `label` is the window, `event` the operation's name
  // ("show", "set_focusable", ...).
  WindowOp,
  CreateWindow,
  NewMenu,
  SetAppMenu,
  CreateTray,
  SetTrayMenu,
  Exit,
  ClickRipple,  // `payload` is {"x", "y"}
};

// One recorded call. `label` is set for EmitTo; `event` for the event operations; `payload`
// for Emit and EmitTo. A call that was told to fail is recorded with `failed` set.
struct Call {
  Op op;
  std::string label;
  std::string event;
  Json payload;
  bool failed = false;
};

class FakeApp final : public AppHandle {
 public:
  // Directories below `root` (see user_dirs_under) and the build's version.
  explicit FakeApp(const std::filesystem::path& root);
  explicit FakeApp(UserDirs dirs, std::string version);

  // --- Steering -------------------------------------------------------------------------

  // Makes `op` fail with `message` from now on (for operations that cannot fail, such as
  // Unlisten and PackageVersion, the call is only recorded as failed).
  void fail(Op op, std::string message);
  // Makes `op` succeed again.
  void succeed(Op op);

  // Restricts emit_to to these window labels (an unknown label then fails with
  // "window not found: <label>"). Without a call every label is accepted.
  void set_windows(std::set<std::string> labels);

  // Creates the window `label` (visible, not focused), replacing one of that label.
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  // Destroys the window: get_window no longer finds it and held handles fail.
  void remove_window(const std::string& label);
  std::shared_ptr<FakeWindow> window(const std::string& label) const;

  // The in-memory shortcut facility, unless another was installed.
  FakeGlobalShortcuts& shortcuts();
  // Answers `facility` from global_shortcuts() from now on (a real one, for display tests).
  void set_global_shortcuts(std::shared_ptr<GlobalShortcuts> facility);

  // Makes the window operation named `op` ("show", "current_monitor", ...) fail with
  // `message` on every window, or succeed again.
  void fail_window_op(std::string op, std::string message);
  void succeed_window_op(const std::string& op);
  // The primary monitor every window reports (a 1920x1080 monitor at (0, 0) unless set); a
  // window's current monitor is the primary one unless set for its label.
  void set_primary_monitor(std::optional<Monitor> monitor);
  void set_current_monitor(const std::string& label, std::optional<Monitor> monitor);
  // The same as window(); and remove_window that also tells the window's handler.
  std::shared_ptr<FakeWindow> fake_window(std::string_view label) const;
  void destroy_window(std::string_view label);
  // The last menu bar installed, the trays' menus, the exit code asked for.
  std::optional<Menu> app_menu() const;
  std::optional<Menu> tray_menu(std::string_view id) const;
  std::optional<int> exit_code() const;
  // Drives a tray icon's handlers as the desktop would.
  void choose_tray_item(std::string_view tray_id, std::string_view item_id);
  void click_tray(std::string_view tray_id, TrayClick kind, MouseButton button);
  // Whether the desktop has a tray that shows the icons (true unless set otherwise).
  void set_tray_host(bool present);

  // For FakeWindow: the failure set for every window, and the record of an operation.
  std::optional<std::string> window_op_failure(const std::string& op) const;
  void note_window_op(const std::string& label, const std::string& op, bool failed);
  std::optional<Monitor> monitor_of(const std::string& label) const;
  std::optional<Monitor> primary() const;

  void set_version(std::string version);
  void set_dirs(UserDirs dirs);

  // --- Inspection -----------------------------------------------------------------------

  std::vector<Call> calls() const;
  // The successful Emit, EmitTo and WindowEmit calls, in order.
  std::vector<Call> emitted() const;
  // The points of the click ripples asked for, in order.
  std::vector<PhysicalPosition> ripples() const;
  void clear_calls();

  // Runs the queued main-thread tasks on the calling thread (tasks queued while running are
  // run too); answers how many ran.
  std::size_t run_main_thread_tasks();
  std::size_t pending_main_thread_tasks() const;

  // --- AppHandle ------------------------------------------------------------------------

  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<void> emit_to(std::string_view window_label, std::string_view event,
                       const Json& payload) override;
  Result<ListenerId> listen_any(std::string_view event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  Result<std::filesystem::path> app_config_dir() const override;
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> app_log_dir() const override;
  Result<std::filesystem::path> app_cache_dir() const override;
  Result<std::filesystem::path> app_runtime_dir() const override;
  Result<std::filesystem::path> temp_dir() const override;
  std::string package_version() const override;
  Result<void> run_on_main_thread(MainThreadTask task) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  GlobalShortcuts& global_shortcuts() override;
  Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes) override;
  Result<Menu> new_menu(std::vector<MenuItem> items) override;
  Result<void> set_app_menu(const Menu& menu_bar) override;
  Result<void> create_tray(TrayAttributes attributes) override;
  bool has_tray(std::string_view id) override;
  bool tray_shown(std::string_view id) override;
  Result<void> set_tray_menu(std::string_view id, const Menu& menu) override;
  void exit(int code) override;
  void click_ripple(PhysicalPosition at) override;

  // Records and delivers an event sent through window `label` (FakeWindow::emit).
  Result<void> emit_through_window(const std::string& label, std::string_view event,
                                   const Json& payload);

 private:
  // Records the call; answers the configured failure text, if any.
  std::optional<std::string> record(Call call) const;
  Result<std::filesystem::path> dir(Op op, const Result<std::filesystem::path>& value) const;
  void deliver(std::string_view event, const Json& payload);

  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
  std::map<Op, std::string> failures_;
  std::optional<std::set<std::string>> windows_;
  UserDirs dirs_;
  std::string version_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
  ListenerId next_listener_ = 1;
  std::vector<MainThreadTask> main_tasks_;
  std::map<std::string, std::shared_ptr<FakeWindow>> window_objects_;
  FakeGlobalShortcuts shortcuts_;
  std::shared_ptr<GlobalShortcuts> installed_shortcuts_;
  mutable std::mutex window_failures_mutex_;
  std::map<std::string, std::string, std::less<>> window_failures_;
  std::optional<Monitor> primary_monitor_ = Monitor{"fake-0", {0, 0}, {1920, 1080}, 1.0};
  std::map<std::string, std::optional<Monitor>, std::less<>> current_monitors_;
  std::optional<Menu> app_menu_;
  std::map<std::string, TrayAttributes, std::less<>> trays_;
  bool tray_host_ = true;
  std::optional<int> exit_code_;
};

}  // namespace framework::fake
