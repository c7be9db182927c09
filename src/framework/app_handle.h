// The application handle: what the rest of the system may ask of the web-view application
// framework. The real implementation hosts GTK windows with web views; framework/fake
// records every call for tests.
//
// One handle exists per process and outlives everything that holds a reference to it. Every
// member may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/global_shortcuts.h"
#include "framework/menu.h"
#include "framework/result.h"
#include "framework/window.h"

namespace framework {

// Identifies a listener registered with AppHandle::listen_any.
using ListenerId = std::uint64_t;

// Called with the event name and its payload, on the thread that emitted the event.
using EventHandler = std::function<void(std::string_view event, const Json& payload)>;

// A piece of work for the main (event-loop) thread.
using MainThreadTask = std::move_only_function<void()>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // --- Events -------------------------------------------------------------------------

  // Sends `event` with `payload` to every window of the application.
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;

  // Sends `event` with `payload` to the window labelled `window_label` only; fails when no
  // such window exists.
  virtual Result<void> emit_to(std::string_view window_label, std::string_view event,
                               const Json& payload) = 0;

  // Listens at the application level: the handler sees every emission of `event`, whether
  // it was sent to all windows or to one of them.
  virtual Result<ListenerId> listen_any(std::string_view event, EventHandler handler) = 0;

  // Removes a listener; an unknown id is ignored.
  virtual void unlisten(ListenerId id) = 0;

  // --- Click ripples ---------------------------------------------------------------------

  // Shows a short ripple where a click landed (a screen point in physical pixels), above
  // every window and click-through. Cheap from any thread and never waits for the drawing:
  // ripples asked for faster than the eye can follow are folded into one per period, at the
  // newest point.
  virtual void click_ripple(PhysicalPosition at) = 0;

  // --- Per-user directories (not created; callers create what they need) ---------------

  // Settings (config.json): $XDG_CONFIG_HOME/pavro.
  virtual Result<std::filesystem::path> app_config_dir() const = 0;
  // Application data (templates): $XDG_DATA_HOME/pavro.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // Log files: $XDG_STATE_HOME/pavro/logs.
  virtual Result<std::filesystem::path> app_log_dir() const = 0;
  // Disposable caches: $XDG_CACHE_HOME/pavro.
  virtual Result<std::filesystem::path> app_cache_dir() const = 0;
  // Per-session runtime files (sockets): $XDG_RUNTIME_DIR/pavro.
  virtual Result<std::filesystem::path> app_runtime_dir() const = 0;
  // The system's temporary directory ($TMPDIR or /tmp), not application-specific.
  virtual Result<std::filesystem::path> temp_dir() const = 0;

  // --- Package --------------------------------------------------------------------------

  // The application's package version text (may be empty when the package declares none).
  virtual std::string package_version() const = 0;

  // --- Threads --------------------------------------------------------------------------

  // Queues `task` to run on the main thread, after the work already queued there.
  virtual Result<void> run_on_main_thread(MainThreadTask task) = 0;

  // --- Windows --------------------------------------------------------------------------

  // The window labelled `label`, or null when there is none.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Makes a window showing an application page; fails when the label is taken or the
  // window cannot be made.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes) = 0;

  // --- Menus and tray -------------------------------------------------------------------

  // Builds a menu from its items (see check_menu for what is refused).
  virtual Result<Menu> new_menu(std::vector<MenuItem> items) = 0;
  // Installs the application's menu bar, replacing the previous one.
  virtual Result<void> set_app_menu(const Menu& menu_bar) = 0;
  // Creates the tray icon `attributes.id`; a missing status-notifier host is not an error
  // (the icon then shows nowhere).
  virtual Result<void> create_tray(TrayAttributes attributes) = 0;
  virtual bool has_tray(std::string_view id) = 0;
  // Whether the desktop shows tray icon `id`: a status-notifier host took it, or a system
  // tray embeds it. False when there is no such icon or nothing on the desktop shows it.
  virtual bool tray_shown(std::string_view id) = 0;
  // Replaces the menu of tray icon `id`; fails when there is no such icon.
  virtual Result<void> set_tray_menu(std::string_view id, const Menu& menu) = 0;

  // --- Lifetime -------------------------------------------------------------------------

  // Ends the application with `code` once the main loop regains control.
  virtual void exit(int code) = 0;

  // --- Global shortcuts -----------------------------------------------------------------

  // The global-shortcut facility, installed for the life of the application.
  virtual GlobalShortcuts& global_shortcuts() = 0;
};

}  // namespace framework
