// The tray icon: an ayatana indicator with its menu, and whether the desktop shows it.
#include "framework/gtk/desktop.h"
#include "framework/gtk/gtk_app_internal.h"

namespace framework::gtk {

Result<void> GtkApp::create_tray(TrayAttributes attributes) {
  return impl_->on_main<Result<void>>([this, attributes = std::move(attributes)]() -> Result<void> {
    std::string id = attributes.id;
    AppIndicator* indicator =
        app_indicator_new(id.c_str(), "input-mouse", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return std::unexpected(std::string("cannot create the tray icon"));
    app_indicator_set_title(indicator, attributes.tooltip.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    GtkWidget* menu = build_gtk_menu(attributes.menu.items, attributes.on_menu, this);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    std::lock_guard guard(impl_->mutex);
    impl_->trays[id] = Impl::Tray{indicator, attributes.on_menu, attributes.on_icon};
    return {};
  });
}

bool GtkApp::has_tray(std::string_view id) {
  std::lock_guard guard(impl_->mutex);
  return impl_->trays.contains(id);
}

bool GtkApp::tray_shown(std::string_view id) {
  auto shown = impl_->on_main<Result<bool>>([this, key = std::string(id)]() -> Result<bool> {
    AppIndicator* indicator = nullptr;
    {
      std::lock_guard guard(impl_->mutex);
      auto it = impl_->trays.find(key);
      if (it != impl_->trays.end()) indicator = it->second.indicator;
    }
    return indicator_shown(indicator);
  });
  return shown.value_or(false);
}

Result<void> GtkApp::set_tray_menu(std::string_view id, const Menu& menu) {
  return impl_->on_main<Result<void>>([this, key = std::string(id), menu]() -> Result<void> {
    AppIndicator* indicator = nullptr;
    MenuEventHandler handler;
    {
      std::lock_guard guard(impl_->mutex);
      auto it = impl_->trays.find(key);
      if (it == impl_->trays.end()) return std::unexpected("no tray icon `" + key + "`");
      indicator = it->second.indicator;
      handler = it->second.on_menu;
    }
    app_indicator_set_menu(indicator, GTK_MENU(build_gtk_menu(menu.items, handler, this)));
    return {};
  });
}

}  // namespace framework::gtk
