#include "shell/menus.h"

#include "framework/app_info.h"
#include "shell/main_window.h"
#include "shell/shell.h"

namespace shell {

using framework::MenuItem;

MenuTexts menu_texts(LanguagePref language) {
  const std::string name(kAppDisplayName);
  const std::string check = "\u25A3 " + name;
  if (language == LanguagePref::ZhCn) {
    return {"\u5173\u4e8e " + name, "\u8bbe\u7f6e\u2026",
            "\u9690\u85cf " + name, "\u9690\u85cf\u5176\u4ed6",
            "\u9000\u51fa",         "\u7a97\u53e3",
            "\u6700\u5c0f\u5316",   check,
            "\u5e2e\u52a9",         "\u53cd\u9988\u2026",
            "\u9000\u51fa"};
  }
  return {"About " + name, "Settings\u2026", "Hide " + name, "Hide Others",
          "Quit " + name,  "Window",         "Minimize",     check,
          "Help",          "Feedback\u2026", "Quit " + name};
}

namespace {

// Whether the main window is on screen: it exists, is visible and is not minimised; a
// failed query counts as not visible or not minimised.
bool main_window_on_screen(Shell& shell) {
  auto window = shell.app().get_window(kMainLabel);
  if (!window) return false;
  auto visible = window->is_visible();
  auto minimized = window->is_minimized();
  return visible.value_or(false) && !minimized.value_or(false);
}

}  // namespace

// X11 desktops show no application menu bar, so the tray menu also carries the menu bar's
// items that the toolbar cannot reach: the main window, Settings and Feedback.
framework::Result<framework::Menu> build_tray_menu(Shell& shell, LanguagePref language) {
  const MenuTexts t = menu_texts(language);
  return shell.app().new_menu(
      {MenuItem::check_item(std::string(kMenuShowMainWindow), t.show_main_window,
                            main_window_on_screen(shell)),
       MenuItem::text_item(std::string(kMenuSettings), t.settings),
       MenuItem::text_item(std::string(kMenuFeedback), t.feedback), MenuItem::separator(),
       MenuItem::text_item(std::string(kTrayExit), t.tray_exit)});
}

framework::Result<void> refresh_native_language(Shell& shell, LanguagePref language) {
  framework::AppHandle& app = shell.app();
  const MenuTexts t = menu_texts(language);

  framework::AboutInfo about;
  about.name = std::string(kAppDisplayName);
  about.version = app.package_version();
  MenuItem about_item = MenuItem::standard(MenuItem::Kind::About, t.about);
  about_item.about = about;
  MenuItem settings = MenuItem::text_item(std::string(kMenuSettings), t.settings, "CmdOrCtrl+,");
  MenuItem feedback = MenuItem::text_item(std::string(kMenuFeedback), t.feedback);
  MenuItem show_main = MenuItem::check_item(std::string(kMenuShowMainWindow), t.show_main_window,
                                            main_window_on_screen(shell));
  MenuItem minimize = MenuItem::text_item(std::string(kMenuMinimize), t.minimize, "CmdOrCtrl+M");
  minimize.native_icon = "MenuMixedState";

  auto app_menu =
      app.new_menu({std::move(about_item), std::move(settings), MenuItem::separator(),
                    MenuItem::standard(MenuItem::Kind::Hide, t.hide),
                    MenuItem::standard(MenuItem::Kind::HideOthers, t.hide_others),
                    MenuItem::separator(), MenuItem::standard(MenuItem::Kind::Quit, t.quit)});
  if (!app_menu) return std::unexpected(app_menu.error());
  auto window_menu =
      app.new_menu({std::move(minimize), MenuItem::separator(), std::move(show_main)});
  if (!window_menu) return std::unexpected(window_menu.error());
  auto help_menu = app.new_menu({std::move(feedback)});
  if (!help_menu) return std::unexpected(help_menu.error());

  auto bar = app.new_menu(
      {MenuItem::submenu(std::string(kAppDisplayName), std::move(app_menu->items)),
       MenuItem::submenu(t.window, std::move(window_menu->items), MenuItem::Role::Windows),
       MenuItem::submenu(t.help, std::move(help_menu->items), MenuItem::Role::Help)});
  if (!bar) return std::unexpected(bar.error());
  if (auto installed = app.set_app_menu(*bar); !installed) return installed;

  auto tray = build_tray_menu(shell, language);
  if (!tray) return std::unexpected(tray.error());
  if (app.has_tray(kTrayId)) {
    if (auto set = app.set_tray_menu(kTrayId, *tray); !set) return set;
  }
  return {};
}

void refresh_native_menu_for_current_language(Shell& shell) {
  if (shell.click() == nullptr) return;
  (void)refresh_native_language(shell, shell.click()->config().preference.language);
}

void emit_menu_action(Shell& shell, std::string_view action) {
  show_new_window_for_menu_action(shell);
  framework::Json payload = framework::Json::object();
  payload["action"] = std::string(action);
  (void)shell.app().emit("app-menu-action", payload);
}

void on_app_menu_event(Shell& shell, std::string_view item_id) {
  if (item_id == kMenuSettings) {
    emit_menu_action(shell, "open-settings");
  } else if (item_id == kMenuFeedback) {
    emit_menu_action(shell, "open-feedback");
  } else if (item_id == kMenuShowMainWindow) {
    show_new_window_for_menu_action(shell);
  } else if (item_id == kMenuMinimize) {
    if (auto window = shell.app().get_window(kMainLabel)) {
      (void)window->set_skip_taskbar(false);
      (void)window->minimize();
    }
    refresh_native_menu_for_current_language(shell);
  }
}

void on_tray_menu_event(Shell& shell, std::string_view item_id) {
  if (item_id == kTrayExit) {
    shell.app().exit(0);
  } else if (item_id == kMenuShowMainWindow || item_id == kMenuSettings ||
             item_id == kMenuFeedback) {
    on_app_menu_event(shell, item_id);
  }
}

void on_tray_icon_click(Shell& shell, framework::TrayClick kind, framework::MouseButton button) {
  using framework::TrayClick;
  if (kind != TrayClick::Click && kind != TrayClick::DoubleClick) return;
  if (button != framework::MouseButton::Left) return;
  if (auto window = shell.app().get_window(kMainLabel)) {
    (void)framework::bring_back(*window);
    refresh_native_menu_for_current_language(shell);
  }
}

}  // namespace shell
