// The main window `new`: the compact transparent toolbar hosting the main page. It is kept
// frameless and transparent, centred at start-up, re-created when it was destroyed, shown
// from the menus, the tray and a second launch, and hidden into the tray.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "framework/app_handle.h"

namespace shell {

class Shell;

// The window `new` as the application declares it: made hidden when the application is
// ready; set-up centres, frames and shows it.
framework::WindowAttributes declared_main_window();
// The window `new` as it is re-created.
framework::WindowAttributes main_window_attributes();

// The delays of the borderless schedule, taken in turn.
inline constexpr std::chrono::milliseconds kBorderlessDelays[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(80), std::chrono::milliseconds(200),
    std::chrono::milliseconds(400)};

// Makes sure `new` exists and brings it forward.
framework::Result<void> open_mini_window(Shell& shell);
void apply_new_window_props(framework::Window& window);
// Re-applies the frameless, shadowless, transparent settings at 0, 80, 280 and 680 ms, on
// the worker pool; returns at once.
void schedule_borderless_refresh(Shell& shell, std::shared_ptr<framework::Window> window);
// x = monitor x + (monitor width - window width) / 2; y = monitor y + 3/10 of the free
// height; all in signed 32-bit with division truncating toward zero.
// The monitor is the window's current one, else the primary one.
void center_window_on_monitor(framework::Window& window);
// The same on the desktop's own monitor list: the monitor under the pointer, else the main
// one, so a window never lands across the seam of two monitors; the window's current or
// primary monitor when the desktop names none.
void center_window_on_monitor(Shell& shell, framework::Window& window);
// The desktop's monitor holding the pointer, else its main monitor; none when it lists none.
std::optional<framework::Monitor> pointer_or_main_monitor(Shell& shell);
framework::PhysicalPosition centred_position(const framework::Monitor& monitor,
                                             framework::PhysicalSize window);
void set_new_window_recording_mode(Shell& shell, bool recording);
void show_new_window_for_menu_action(Shell& shell);
framework::Result<void> minimize_to_tray(Shell& shell);
void on_new_window_event(Shell& shell, std::shared_ptr<framework::Window> window,
                         framework::WindowEvent event);

}  // namespace shell
