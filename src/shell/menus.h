// The native menu bar (application, Window and Help menus) and the tray icon's menu, in
// English or Chinese. Both are rebuilt whole whenever the language changes or the main
// window may have appeared or gone, because one item shows whether it is on screen.
#pragma once

#include <string>
#include <string_view>

#include "config/enums.h"
#include "framework/app_handle.h"

namespace shell {

class Shell;
using pavro::config::LanguagePref;

inline constexpr std::string_view kAppDisplayName = "Pavro Auto Clicker";
inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayExit = "tray_exit";
inline constexpr std::string_view kMenuSettings = "menu_settings";
inline constexpr std::string_view kMenuFeedback = "menu_feedback";
inline constexpr std::string_view kMenuShowMainWindow = "menu_show_main_window";
inline constexpr std::string_view kMenuMinimize = "menu_minimize";

// The texts of one language.
struct MenuTexts {
  std::string about, settings, hide, hide_others, quit, window, minimize, show_main_window, help,
      feedback, tray_exit;
};
MenuTexts menu_texts(LanguagePref language);

// Rebuilds and installs the menu bar, then the tray menu when the tray icon exists. The
// first failure is answered unchanged; what was installed before it stays.
framework::Result<void> refresh_native_language(Shell& shell, LanguagePref language);
// The same in the current settings' language, once the click controller exists; errors
// are ignored.
void refresh_native_menu_for_current_language(Shell& shell);
framework::Result<framework::Menu> build_tray_menu(Shell& shell, LanguagePref language);

void on_app_menu_event(Shell& shell, std::string_view item_id);
void on_tray_menu_event(Shell& shell, std::string_view item_id);
void on_tray_icon_click(Shell& shell, framework::TrayClick kind, framework::MouseButton button);
// Shows the main window, then sends "app-menu-action" with {"action": action}.
void emit_menu_action(Shell& shell, std::string_view action);

}  // namespace shell
