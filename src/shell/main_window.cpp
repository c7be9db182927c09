#include "shell/main_window.h"

#include <thread>

#include "platform/platform.h"
#include "screen/displays.h"
#include "shell/menus.h"
#include "shell/shell.h"

namespace shell {

framework::WindowAttributes declared_main_window() {
  framework::WindowAttributes a;
  a.label = std::string(kMainLabel);
  a.url = "new.html";
  a.title = "Pavro New";
  a.width = 680;
  a.height = 106;
  a.resizable = false;
  a.visible = false;
  a.decorations = false;
  a.transparent = true;
  return a;
}

framework::WindowAttributes main_window_attributes() {
  framework::WindowAttributes a = declared_main_window();
  a.width = 720;
  a.visible = true;
  a.background_color = framework::kTransparent;
  return a;
}

namespace {

void set_active_window(Shell& shell) {
  if (shell.options().hotkeys.set_active_window) {
    shell.options().hotkeys.set_active_window(shell.app());
  }
}

}  // namespace

framework::Result<void> open_mini_window(Shell& shell) {
  framework::AppHandle& app = shell.app();
  auto window = app.get_window(kMainLabel);
  if (!window) {
    auto made = app.create_window(main_window_attributes());
    if (!made) return std::unexpected(made.error());
    window = *made;
  }
  if (auto back = framework::bring_back(*window); !back) return back;
  (void)window->set_maximizable(false);
  apply_new_window_props(*window);
  schedule_borderless_refresh(shell, window);
  set_active_window(shell);
  refresh_native_menu_for_current_language(shell);
  return {};
}

void apply_new_window_props(framework::Window& window) {
  (void)window.set_decorations(false);
  (void)window.set_shadow(false);
  if (window.set_background_color(framework::kTransparent)) {
    (void)window.set_webview_background_color(framework::kTransparent);
  }
}

void schedule_borderless_refresh(Shell& shell, std::shared_ptr<framework::Window> window) {
  // One task per start; earlier schedules keep running. The waits hold a worker for under
  // a second in all.
  (void)shell.pool().post([window = std::move(window)] {
    for (auto delay : kBorderlessDelays) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      apply_new_window_props(*window);
    }
  });
}

framework::PhysicalPosition centred_position(const framework::Monitor& monitor,
                                             framework::PhysicalSize window) {
  auto mw = static_cast<std::int32_t>(monitor.size.width);
  auto mh = static_cast<std::int32_t>(monitor.size.height);
  auto ww = static_cast<std::int32_t>(window.width);
  auto wh = static_cast<std::int32_t>(window.height);
  return {monitor.position.x + (mw - ww) / 2, monitor.position.y + ((mh - wh) * 3) / 10};
}

void center_window_on_monitor(framework::Window& window) {
  std::optional<framework::Monitor> monitor;
  if (auto current = window.current_monitor(); current && *current) monitor = **current;
  if (!monitor) {
    if (auto primary = window.primary_monitor(); primary && *primary) monitor = **primary;
  }
  if (!monitor) return;
  auto size = window.outer_size();
  if (!size) size = window.inner_size();
  if (!size) return;
  (void)window.set_position(centred_position(*monitor, *size));
}

std::optional<framework::Monitor> pointer_or_main_monitor(Shell& shell) {
  platform::Platform& plat = shell.platform();
  auto as_monitor = [](const platform::Rect& r) -> std::optional<framework::Monitor> {
    if (r.width < 1 || r.height < 1) return std::nullopt;
    return framework::Monitor{
        "",
        {static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y)},
        {static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height)},
        1.0};
  };
  if (auto pointer = plat.events().pointer_location()) {
    for (const platform::Rect& r : screen::display_areas(plat)) {
      if (pointer->x >= r.x && pointer->x < r.x + r.width && pointer->y >= r.y &&
          pointer->y < r.y + r.height) {
        if (auto m = as_monitor(r)) return m;
      }
    }
  }
  return as_monitor(plat.displays().display_bounds(plat.displays().main_display()));
}

void center_window_on_monitor(Shell& shell, framework::Window& window) {
  auto monitor = pointer_or_main_monitor(shell);
  if (!monitor) {
    center_window_on_monitor(window);
    return;
  }
  auto size = window.outer_size();
  if (!size) size = window.inner_size();
  if (!size) return;
  (void)window.set_position(centred_position(*monitor, *size));
}

void set_new_window_recording_mode(Shell& shell, bool recording) {
  auto window = shell.app().get_window(kMainLabel);
  if (!window) return;
  (void)window->set_focusable(!recording);
  (void)window->set_ignore_cursor_events(false);
  (void)window->show();
}

void show_new_window_for_menu_action(Shell& shell) {
  if (!shell.app().get_window(kMainLabel)) (void)open_mini_window(shell);
  if (auto window = shell.app().get_window(kMainLabel)) (void)framework::bring_back(*window);
  refresh_native_menu_for_current_language(shell);
}

framework::Result<void> minimize_to_tray(Shell& shell) {
  if (auto window = shell.app().get_window(kMainLabel)) {
    // With nothing on the desktop showing the tray icon (GNOME by default), a hidden window
    // could be reached again only through a second launch or a hotkey: it goes to the task
    // bar instead.
    if (!shell.app().tray_shown(kTrayId)) {
      (void)window->set_skip_taskbar(false);
      if (auto minimized = window->minimize(); !minimized) return minimized;
      refresh_native_menu_for_current_language(shell);
      return {};
    }
    (void)window->set_skip_taskbar(true);
    if (auto hidden = window->hide(); !hidden) return hidden;
  }
  refresh_native_menu_for_current_language(shell);
  return {};
}

void on_new_window_event(Shell& shell, std::shared_ptr<framework::Window> window,
                         framework::WindowEvent event) {
  using framework::WindowEvent;
  switch (event) {
    case WindowEvent::Resized:
    case WindowEvent::ScaleFactorChanged:
      schedule_borderless_refresh(shell, std::move(window));
      break;
    case WindowEvent::Destroyed:
    case WindowEvent::FocusGained:
    case WindowEvent::FocusLost:
      refresh_native_menu_for_current_language(shell);
      break;
    default:
      break;
  }
}

}  // namespace shell
