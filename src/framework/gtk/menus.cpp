// Menus: GTK menus built from the framework's menu items (for the tray icon), and the
// application menu, which X11 desktops have no bar for.
#include "framework/gtk/gtk_app_internal.h"

namespace framework::gtk {

namespace {

struct MenuCallback {
  std::string id;
  MenuEventHandler handler;
};

void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* cb = static_cast<MenuCallback*>(data);
  if (cb->handler) cb->handler(cb->id);
}

void drop_menu_callback(gpointer data, GClosure*) { delete static_cast<MenuCallback*>(data); }

}  // namespace

GtkWidget* build_gtk_menu(const std::vector<MenuItem>& items, const MenuEventHandler& handler,
                          GtkApp* owner) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItem::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget),
                                  build_gtk_menu(item.items, handler, owner));
        break;
      case MenuItem::Kind::Quit:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        g_signal_connect_swapped(
            widget, "activate",
            G_CALLBACK(+[](gpointer app) { static_cast<GtkApp*>(app)->exit(0); }), owner);
        break;
      default:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.id.empty()) {
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_activate),
                            new MenuCallback{item.id, handler}, drop_menu_callback,
                            GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  return menu;
}

Result<Menu> GtkApp::new_menu(std::vector<MenuItem> items) { return check_menu(std::move(items)); }

// X11 desktops have no application-wide menu bar: the menu is kept, and its items stay
// reachable through the tray and the pages.
Result<void> GtkApp::set_app_menu(const Menu& menu_bar) {
  std::lock_guard guard(impl_->mutex);
  impl_->app_menu = menu_bar;
  return {};
}

}  // namespace framework::gtk
