// The framework's real back end: GTK 3 windows hosting WebKitGTK web views.
//
// Pages come from the "app" scheme (app://localhost/...), served from the embedded assets;
// local files from the "asset" scheme, only inside its scope folders. Navigation anywhere
// else is refused. Pages call commands through a script-message handler with a reply; both
// directions carry JSON text. Window operations called off the main thread are run there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/assets.h"
#include "framework/command.h"
#include "framework/global_shortcuts.h"
#include "framework/user_dirs.h"

namespace framework::gtk {

// The Content-Security-Policy of the pages: their own scripts, styles and images (and local
// files of the asset scheme); they may fetch from their own origin and from the given
// origins only. An origin must read "https://host" or "https://host:port", else it is
// left out.
std::string page_security_policy(const std::vector<std::string>& connect_origins = {});

struct GtkAppConfig {
  // Made when the application is ready, before the set-up hook runs.
  std::vector<WindowAttributes> windows;
  std::shared_ptr<const AssetTable> assets;
  // Folders the "asset" scheme serves (a request outside them is refused).
  std::vector<std::filesystem::path> asset_scopes;
  // Started by a WebDriver service: views are automation-controlled, and a view's close
  // request ends the application.
  bool automation = false;
  // The Content-Security-Policy header of every page.
  std::string content_security_policy = page_security_policy();
};

class GtkApp;

// Initialises GTK (false when no display can be opened) and makes the application.
std::shared_ptr<GtkApp> make_gtk_app(GtkAppConfig config, UserDirs dirs,
                                     std::shared_ptr<GlobalShortcuts> shortcuts, int* argc,
                                     char*** argv, std::string* error);

class GtkApp final : public AppHandle, public std::enable_shared_from_this<GtkApp> {
 public:
  // Global shortcuts go through `shortcuts` (over the platform's global hotkeys).
  GtkApp(GtkAppConfig config, UserDirs dirs, std::shared_ptr<GlobalShortcuts> shortcuts);
  ~GtkApp() override;

  // Event scripts given to the web views since start, and how the pages kept up: `done`
  // counts scripts the pages have run (or that failed: `failed`), `max_pending` the most
  // handed over and not yet run at one time, the latencies run from the hand-over to the
  // page's answer. Read by the benchmarks; any thread.
  struct EventStats {
    std::uint64_t sent = 0, done = 0, failed = 0, max_pending = 0;
    std::uint64_t total_latency_us = 0, max_latency_us = 0;
  };
  EventStats event_stats() const;
  // Click ripples asked for and ripples shown (fewer: fast clicks are folded); any thread.
  struct RippleStats {
    std::uint64_t requested = 0, shown = 0;
  };
  RippleStats ripple_stats() const;

  void set_command_handler(CommandHandler handler);
  // How large each command's messages may be (kMaxMessageBytes for all by default).
  void set_message_budget(MessageBudget budget);
  void set_menu_handler(MenuEventHandler handler);
  // Runs the main loop: makes the configured windows, calls `setup` (a failure ends the
  // application with status 1 after "Failed to setup app: {}"), and returns the exit code.
  int run(std::function<Result<void>()> setup);

  // AppHandle
  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<void> emit_to(std::string_view window_label, std::string_view event,
                       const Json& payload) override;
  Result<ListenerId> listen_any(std::string_view event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  Result<std::filesystem::path> app_config_dir() const override { return dirs_.config; }
  Result<std::filesystem::path> app_data_dir() const override { return dirs_.data; }
  Result<std::filesystem::path> app_log_dir() const override { return dirs_.logs; }
  Result<std::filesystem::path> app_cache_dir() const override { return dirs_.cache; }
  Result<std::filesystem::path> app_runtime_dir() const override { return dirs_.runtime; }
  Result<std::filesystem::path> temp_dir() const override { return dirs_.temp; }
  std::string package_version() const override;
  Result<void> run_on_main_thread(MainThreadTask task) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes) override;
  Result<Menu> new_menu(std::vector<MenuItem> items) override;
  Result<void> set_app_menu(const Menu& menu_bar) override;
  Result<void> create_tray(TrayAttributes attributes) override;
  bool has_tray(std::string_view id) override;
  bool tray_shown(std::string_view id) override;
  Result<void> set_tray_menu(std::string_view id, const Menu& menu) override;
  void exit(int code) override;
  void click_ripple(PhysicalPosition at) override;
  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  UserDirs dirs_;
  std::shared_ptr<GlobalShortcuts> shortcuts_;
};

}  // namespace framework::gtk
