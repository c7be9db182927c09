#include "framework/gtk/desktop.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

namespace framework::gtk {

namespace {

bool system_tray_present(GdkScreen* screen) {
  if (screen == nullptr || !GDK_IS_X11_SCREEN(screen)) return false;
  GdkDisplay* display = gdk_screen_get_display(screen);
  std::string name =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Atom selection = gdk_x11_get_xatom_by_name_for_display(display, name.c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), selection) != None;
}

// What a window moved up to fit keeps: the y it had before, and the y it was moved to (a
// window the user has moved since then stays where the user put it).
struct Unfit {
  int home;
  int placed;
};
constexpr const char* kUnfit = "pavro-unfit";

}  // namespace

bool indicator_shown(AppIndicator* indicator) {
  if (indicator == nullptr) return false;
  // The indicator reports its registration with a watcher through its "connected" property.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "connected") != nullptr) {
    gboolean connected = FALSE;
    g_object_get(indicator, "connected", &connected, nullptr);
    if (connected) return true;
  }
  return system_tray_present(gdk_screen_get_default());
}

int fit_to_work_area(GtkWindow* window, int height) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (gdk == nullptr || display == nullptr) return height;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (monitor == nullptr) return height;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.height <= 0) return height;
  int allowed = std::min(height, area.height);

  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  auto* unfit = static_cast<Unfit*>(g_object_get_data(G_OBJECT(window), kUnfit));
  if (unfit != nullptr && unfit->placed != y) unfit = nullptr;
  int home = unfit != nullptr ? unfit->home : y;
  int bottom = area.y + area.height;
  int want = home + allowed <= bottom ? home : std::max(area.y, bottom - allowed);
  if (want != home) {
    g_object_set_data_full(G_OBJECT(window), kUnfit, new Unfit{home, want},
                           [](gpointer p) { delete static_cast<Unfit*>(p); });
  } else {
    g_object_set_data(G_OBJECT(window), kUnfit, nullptr);
  }
  if (want != y) gtk_window_move(window, x, want);
  return allowed;
}

}  // namespace framework::gtk
