#include "shell/startup.h"

#include "base/private_folder.h"
#include "base/text.h"
#include "config/config_file.h"
#include "runtime/flags.h"
#include "shell/commands_system.h"
#include "shell/main_window.h"
#include "shell/menus.h"
#include "shell/overlay.h"
#include "shell/shell.h"
#include "templates/template_root.h"

namespace shell {

namespace {

void set_active_window(Shell& shell) {
  if (shell.options().hotkeys.set_active_window) {
    shell.options().hotkeys.set_active_window(shell.app());
  }
}

}  // namespace

bool trace_event_log_enabled(const std::optional<std::string>& value) {
  if (!value) return false;
  return *value == "1" || base::ascii_lower(*value) == "true";
}

std::string fn_mode_line(std::string_view platform, std::optional<bool> standard) {
  std::string flag = !standard ? "None" : *standard ? "Some(true)" : "Some(false)";
  return "[hotkey][fn-mode][startup] platform=" + std::string(platform) +
         ", f_keys_are_standard=" + flag;
}

framework::Result<void> setup(Shell& shell) {
  framework::AppHandle& app = shell.app();
  const Console& console = shell.console();

  // 1-2: the log.
  auto logger =
      shell.options().init_logger ? shell.options().init_logger(app) : logger::init_logger(app);
  if (!logger) return std::unexpected(logger.error());
  shell.register_logger(std::move(*logger));

  // 3-4: the settings file.
  auto config_dir = app.app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());
  shell.config_path = *config_dir / "config.json";
  pavro::config::CONFIG_PATH.set(shell.config_path);

  // 5-7: the template folder, private to the user.
  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  shell.template_root = *data_dir / "templates";
  if (auto made = base::make_private_folders(shell.template_root); !made) {
    console.print_err("[Backend] failed to create templates dir: " + made.error());
  }
  templates::set_template_root(shell.template_root);
  {
    // The kept recordings, beside the page's own storage in the data folder.
    auto store =
        std::make_shared<recording::RecordingStore>(*data_dir / recording::kRecordingsFileName);
    if (auto said = store->open()) console.print_err(*said);
    shell.register_recording_store(std::move(store));
  }

  // 8-11: settings, click controller, recorder, updater state.
  pavro::config::AppConfig config = pavro::config::load_config(shell.config_path);
  click_controller::Environment environment;
  environment.platform = shell.platform_shared();
  click_controller::ClickController click(shell.config_path, std::move(config), environment);
  click.attach_app_handle(shell.app_shared());
  shell.register_click(std::move(click));
  {
    // The recorder works on the shell's desktop and leaves the configured start/stop and
    // record hotkeys out of a recording.
    recording::RecorderEnvironment recorder_env;
    recorder_env.platform = shell.platform_shared();
    recorder_env.read_hotkeys = [click = *shell.click()] {
      return click.config().preference.hotkeys;
    };
    // A recording ended by the back end itself (the panic hotkey, a failing hook) gives the
    // main window back its focus as the page's stop does.
    recorder_env.leave_recording_mode = [&shell] { set_new_window_recording_mode(shell, false); };
    // Every stopped recording is on disk, whole, before anyone hears of its end: also one
    // ended by a quit or a signal, which the page never gets to store.
    recorder_env.keep_result = [store = shell.recording_store_shared(), &console](
                                   const recording::RecordingSession& session,
                                   const recording::RecordingResult& result) {
      if (!store) return;
      if (auto kept = store->keep_result(session, result); !kept)
        console.print_err("[recording] recording " + result.session_id +
                          " not saved: " + kept.error().text());
    };
    shell.register_recorder(recording::RecorderManager(std::move(recorder_env)));
  }
  shell.register_updater(std::make_unique<UpdaterState>());

  // 12: the menus in the settings' language.
  if (auto menus = refresh_native_language(shell, shell.click()->config().preference.language);
      !menus) {
    return std::unexpected(menus.error());
  }

  // 13: the overlay is made the first time a capture opens: its page costs memory that an
  // application never used for capturing should not pay. The panic hotkey ends a capture.
  close_capture_on_panic(shell);

  // 14-15: hotkeys.
  if (shell.options().hotkeys.register_hotkeys) shell.options().hotkeys.register_hotkeys(app);
  {
    auto hotkeys = shell.click()->config().preference.hotkeys;
    console.print_out("Registered global hotkeys " + hotkeys.start_stop + ", " +
                      hotkeys.panic_stop + ", " + hotkeys.record_new + " and " +
                      hotkeys.toggle_window);
  }

  // 16: the function-key mode.
  {
    const FunctionKeyMode mode = get_function_key_mode(console);
    console.print_out(fn_mode_line(mode.platform, mode.f_keys_are_standard));
  }

  // 17: the tray icon; a menu that cannot be built is fatal, an icon that cannot be made
  // is not.
  {
    auto language = shell.click()->config().preference.language;
    auto tray_menu = build_tray_menu(shell, language);
    if (!tray_menu) return std::unexpected(tray_menu.error());
    framework::TrayAttributes tray;
    tray.id = std::string(kTrayId);
    tray.tooltip = std::string(kAppDisplayName);
    tray.menu = std::move(*tray_menu);
    tray.on_menu = [&shell](std::string_view id) { on_tray_menu_event(shell, id); };
    tray.on_icon = [&shell](framework::TrayClick kind, framework::MouseButton button) {
      on_tray_icon_click(shell, kind, button);
    };
    (void)app.create_tray(std::move(tray));
  }

  // 18-19: the main window.
  if (auto opened = open_mini_window(shell); !opened) return opened;
  set_active_window(shell);

  // 20: place it once and follow its events.
  if (auto window = app.get_window(kMainLabel)) {
    center_window_on_monitor(shell, *window);
    schedule_borderless_refresh(shell, window);
    std::weak_ptr<framework::Window> weak = window;
    window->on_window_event([&shell, weak](framework::WindowEvent event) {
      auto strong = weak.lock();
      if (strong) {
        on_new_window_event(shell, std::move(strong), event);
      } else if (event == framework::WindowEvent::Destroyed) {
        refresh_native_menu_for_current_language(shell);
      }
    });
  }

  // 21: the optional trace-event echo.
  auto getenv = shell.options().getenv;
  std::optional<std::string> trace_log = getenv ? getenv("TRACE_EVENT_LOG") : std::nullopt;
  if (trace_event_log_enabled(trace_log)) {
    auto listened = app.listen_any("trace-event", [&console](std::string_view, const auto&) {
      console.print_out("[UI observability] trace-event received");
    });
    if (listened) console.print_out("Step 1: trace-event listener registered");
  }
  return {};
}

void on_second_instance(Shell& shell) {
  auto window = shell.app().get_window(kMainLabel);
  if (!window) return;
  (void)framework::bring_back(*window);
  set_active_window(shell);
  refresh_native_menu_for_current_language(shell);
}

void on_reopen(Shell& shell) { show_new_window_for_menu_action(shell); }

void stop_runs_for_exit(Shell& shell) {
  if (auto* click = shell.click(); click && click->status() == click_engine::ClickStatus::Running) {
    (void)click->stop(std::nullopt);
  }
  if (runtime::registered_runs() > 0) runtime::request_stop_all();
  if (auto* recorder = shell.recorder()) {
    (void)recorder->stop_replay();
    // A recording in progress is stopped and stored whole (stop reason "app_exit") before
    // the application goes.
    (void)recorder->end_recording_for_exit(shell.app());
  }
  if (auto* store = shell.recording_store()) {
    if (auto flushed = store->flush(); !flushed)
      shell.console().print_err("[recording] recordings not saved at exit: " +
                                flushed.error().text());
  }
}

}  // namespace shell
