// Windows: making one (its GTK window, its web view and every signal either sends), every
// operation on a window the shell or a page asks for (geometry, monitors, decorations,
// focus, keep-above, click-through, showing and hiding), the window events sent back, and
// keeping always-on-top windows above the others where no window manager does.
#include <gdk/gdkx.h>

#include "framework/gtk/gtk_app_internal.h"

namespace framework::gtk {

namespace {

Monitor monitor_of(GdkMonitor* monitor, int index) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  Monitor out;
  out.name = model != nullptr ? model : "monitor-" + std::to_string(index);
  out.position = {geometry.x * scale, geometry.y * scale};
  out.size = {static_cast<std::uint32_t>(geometry.width * scale),
              static_cast<std::uint32_t>(geometry.height * scale)};
  out.scale_factor = scale;
  return out;
}

}  // namespace

// A page whose web process ended and was not loaded again is loaded now: a window never shows
// a page that is not there (a transparent window would show nothing, or black, and still take
// the input).
Result<void> GtkWindowHandle::show() {
  return act([](GtkWindowHandle& w) {
    w.restore_place();
    w.reload_dead_page();
    gtk_widget_show(w.window);
    w.apply_input_shape();
  });
}

Result<void> GtkWindowHandle::emit(std::string_view event, const Json& payload) {
  return impl_.owner->emit(event, payload);
}

Result<bool> GtkWindowHandle::is_focused() {
  return op<bool>([](GtkWindowHandle& w) -> Result<bool> {
    return static_cast<bool>(gtk_window_is_active(w.gwin()));
  });
}

Result<void> GtkWindowHandle::hide() {
  return act([](GtkWindowHandle& w) { w.hide_in_place(); });
}

Result<void> GtkWindowHandle::set_focus() {
  return act([](GtkWindowHandle& w) { gtk_window_present(w.gwin()); });
}

Result<void> GtkWindowHandle::minimize() {
  return act([](GtkWindowHandle& w) { gtk_window_iconify(w.gwin()); });
}

Result<void> GtkWindowHandle::unminimize() {
  return act([](GtkWindowHandle& w) { gtk_window_deiconify(w.gwin()); });
}

Result<void> GtkWindowHandle::set_title(std::string_view title) {
  return act(
      [t = std::string(title)](GtkWindowHandle& w) { gtk_window_set_title(w.gwin(), t.c_str()); });
}

Result<void> GtkWindowHandle::set_skip_taskbar(bool skip) {
  return act([skip](GtkWindowHandle& w) {
    gtk_window_set_skip_taskbar_hint(w.gwin(), skip);
    gtk_window_set_skip_pager_hint(w.gwin(), skip);
  });
}

Result<void> GtkWindowHandle::set_focusable(bool focusable) {
  return act([focusable](GtkWindowHandle& w) {
    gtk_window_set_accept_focus(w.gwin(), focusable);
    gtk_window_set_focus_on_map(w.gwin(), focusable);
  });
}

Result<void> GtkWindowHandle::set_ignore_cursor_events(bool ignore) {
  return act([ignore](GtkWindowHandle& w) {
    w.ignore_cursor = ignore;
    w.apply_input_shape();
  });
}

Result<void> GtkWindowHandle::set_decorations(bool decorations) {
  return act(
      [decorations](GtkWindowHandle& w) { gtk_window_set_decorated(w.gwin(), decorations); });
}

// An undecorated X11 window has no shadow of its own; nothing to change.
Result<void> GtkWindowHandle::set_shadow(bool) {
  return act([](GtkWindowHandle&) {});
}

Result<void> GtkWindowHandle::set_always_on_top(bool on_top) {
  return act([on_top](GtkWindowHandle& w) {
    w.always_on_top = on_top;
    gtk_window_set_keep_above(w.gwin(), on_top);
    if (on_top) w.impl_.watch_on_top_windows();
  });
}

Result<void> GtkWindowHandle::set_fullscreen(bool fullscreen) {
  return act([fullscreen](GtkWindowHandle& w) {
    if (fullscreen) {
      gtk_window_fullscreen(w.gwin());
    } else {
      gtk_window_unfullscreen(w.gwin());
    }
  });
}

// X11 window managers offer maximising to resizable windows only; the toolbar is not
// resizable, so there is nothing more to switch off.
Result<void> GtkWindowHandle::set_maximizable(bool) {
  return act([](GtkWindowHandle&) {});
}

Result<void> GtkWindowHandle::set_background_color(Rgba c) {
  return op<void>([c](GtkWindowHandle& w) -> Result<void> {
    if (c.a < 255) {
      GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window));
      if (visual == nullptr) {
        return std::unexpected(std::string("the screen has no transparent visual"));
      }
      if (!gtk_widget_get_realized(w.window)) gtk_widget_set_visual(w.window, visual);
      gtk_widget_set_app_paintable(w.window, TRUE);
    }
    return {};
  });
}

Result<void> GtkWindowHandle::set_webview_background_color(Rgba c) {
  return act([c](GtkWindowHandle& w) {
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w.view, &rgba);
  });
}

Result<void> GtkWindowHandle::set_position(PhysicalPosition p) {
  return act([p](GtkWindowHandle& w) {
    w.hidden_at.reset();
    gtk_window_move(w.gwin(), p.x / w.scale(), p.y / w.scale());
  });
}

Result<void> GtkWindowHandle::set_size(PhysicalSize z) {
  return act([z](GtkWindowHandle& w) {
    int s = w.scale();
    gtk_widget_set_size_request(w.window, -1, -1);
    gtk_window_resize(w.gwin(), std::max(1, static_cast<int>(z.width) / s),
                      std::max(1, static_cast<int>(z.height) / s));
  });
}

Result<std::optional<Monitor>> GtkWindowHandle::current_monitor() {
  return op<std::optional<Monitor>>([](GtkWindowHandle& w) -> Result<std::optional<Monitor>> {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk == nullptr) return std::optional<Monitor>{};
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (monitor == nullptr) return std::optional<Monitor>{};
    int n = gdk_display_get_n_monitors(display), index = 0;
    for (int i = 0; i < n; ++i) {
      if (gdk_display_get_monitor(display, i) == monitor) index = i;
    }
    return std::optional<Monitor>(monitor_of(monitor, index));
  });
}

Result<std::optional<Monitor>> GtkWindowHandle::primary_monitor() {
  return op<std::optional<Monitor>>([](GtkWindowHandle& w) -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    int index = 0;
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) return std::optional<Monitor>{};
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      if (gdk_display_get_monitor(display, i) == monitor) index = i;
    }
    return std::optional<Monitor>(monitor_of(monitor, index));
  });
}

Result<PhysicalPosition> GtkWindowHandle::outer_position() {
  return op<PhysicalPosition>([](GtkWindowHandle& w) -> Result<PhysicalPosition> {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk == nullptr) return std::unexpected(std::string("window not realized"));
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalPosition{frame.x * w.scale(), frame.y * w.scale()};
  });
}

Result<PhysicalSize> GtkWindowHandle::outer_size() {
  return op<PhysicalSize>([](GtkWindowHandle& w) -> Result<PhysicalSize> {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk == nullptr) return std::unexpected(std::string("window not realized"));
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    // Just after showing, the X window may not have its size yet (the frame reads 1 x 1
    // until the server configures it); the frame is never smaller than the window's own
    // size, which GTK already knows.
    int width = 0, height = 0;
    gtk_window_get_size(w.gwin(), &width, &height);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(frame.width, width) * w.scale()),
                        static_cast<std::uint32_t>(std::max(frame.height, height) * w.scale())};
  });
}

Result<PhysicalSize> GtkWindowHandle::inner_size() {
  return op<PhysicalSize>([](GtkWindowHandle& w) -> Result<PhysicalSize> {
    int width = 0, height = 0;
    gtk_window_get_size(w.gwin(), &width, &height);
    return PhysicalSize{static_cast<std::uint32_t>(width * w.scale()),
                        static_cast<std::uint32_t>(height * w.scale())};
  });
}

Result<bool> GtkWindowHandle::is_visible() {
  return op<bool>([](GtkWindowHandle& w) -> Result<bool> {
    return static_cast<bool>(gtk_widget_get_visible(w.window));
  });
}

Result<bool> GtkWindowHandle::is_minimized() {
  return op<bool>([](GtkWindowHandle& w) -> Result<bool> {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (gdk == nullptr) return false;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

// A window manager places a window that maps again as it places a new one (the same spot
// each time), not where the user had left it: the place it had is asked for again before
// it maps.
void GtkWindowHandle::hide_in_place() {
  if (gtk_widget_get_visible(window)) {
    int x = 0, y = 0;
    gtk_window_get_position(gwin(), &x, &y);
    hidden_at = {x, y};
  }
  gtk_widget_hide(window);
}

void GtkWindowHandle::restore_place() {
  if (!hidden_at || gtk_widget_get_visible(window)) return;
  gtk_window_move(gwin(), hidden_at->first, hidden_at->second);
  hidden_at.reset();
}

namespace {

// Marks the page's document root while the screen draws no transparency: the page then
// paints what it would leave transparent (see the pages' styles for `is-opaque`). The root
// may not exist yet when a page starts, so the mark then waits for the document.
constexpr const char* kOpaqueMark =
    "(function(){var d=document;function m(){d.documentElement.classList.add('is-opaque')}"
    "if(d.documentElement)m();else d.addEventListener('readystatechange',m,{once:true})})()";
constexpr const char* kOpaqueUnmark =
    "document.documentElement&&document.documentElement.classList.remove('is-opaque')";

void on_composited_changed(GdkScreen* screen, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  impl->composited = gdk_screen_is_composited(screen) != FALSE;
  std::vector<std::shared_ptr<GtkWindowHandle>> windows;
  {
    std::lock_guard guard(impl->mutex);
    for (auto& [label, w] : impl->windows) windows.push_back(w);
  }
  for (auto& w : windows) w->apply_composited(impl->composited);
}

}  // namespace

// Without a compositing manager the X server shows a transparent window's clear pixels as
// black. The screen says when a manager starts or stops.
void GtkApp::Impl::watch_composited() {
  if (composited_handler != 0) return;
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return;
  composited = gdk_screen_is_composited(screen) != FALSE;
  composited_handler =
      g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
}

// The mark is given to every page the window loads from now on (a user script) and to the
// page it shows now.
void GtkWindowHandle::apply_composited(bool composited) {
  if (!transparent || view == nullptr) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (opaque_script != nullptr) {
    webkit_user_content_manager_remove_script(content, opaque_script);
    webkit_user_script_unref(opaque_script);
    opaque_script = nullptr;
  }
  if (!composited) {
    opaque_script =
        webkit_user_script_new(kOpaqueMark, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, opaque_script);
  }
  webkit_web_view_evaluate_javascript(view, composited ? kOpaqueUnmark : kOpaqueMark, -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkWindowHandle::on_window_event(WindowEventHandler h) {
  (void)act([h = std::move(h)](GtkWindowHandle& w) { w.handler = h; });
}

std::shared_ptr<GtkWindowHandle> lock(gpointer data) {
  return static_cast<WindowRef*>(data)->window.lock();
}

void drop_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

namespace {

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto w = lock(data);
  if (!w) return FALSE;
  bool resized = event->width != w->last_width || event->height != w->last_height;
  bool moved = event->x != w->last_x || event->y != w->last_y;
  w->last_width = event->width;
  w->last_height = event->height;
  w->last_x = event->x;
  w->last_y = event->y;
  if (resized) w->fire(WindowEvent::Resized);
  if (moved) w->fire(WindowEvent::Moved);
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = lock(data)) w->fire(WindowEvent::FocusGained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = lock(data)) w->fire(WindowEvent::FocusLost);
  return FALSE;
}

// Escape is told to the window's handler before the page sees it, so that the back end can
// act on it whatever the page's state.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  if (auto w = lock(data)) w->fire(WindowEvent::EscapePressed);
  return FALSE;  // the page gets the key too
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = lock(data)) w->fire(WindowEvent::CloseRequested);
  return FALSE;  // the window closes
}

void on_realize(GtkWidget*, gpointer data) {
  if (auto w = lock(data)) w->apply_input_shape();
}

// Once more when the window manager has mapped the window: a manager that framed it only
// follows input shapes that change after it took the window over, so a window shown
// click-through for the first time would otherwise keep taking clicks through its frame.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto w = lock(data)) {
    w->apply_input_shape();
    if (w->always_on_top) w->impl_.watch_on_top_windows();
  }
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  if (auto w = lock(data)) w->fire(WindowEvent::ScaleFactorChanged);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto w = lock(data);
  if (!w) return;
  w->destroyed = true;
  if (w->opaque_script != nullptr) {
    webkit_user_script_unref(w->opaque_script);
    w->opaque_script = nullptr;
  }
  w->window = nullptr;
  w->view = nullptr;
  {
    std::lock_guard guard(w->impl_.mutex);
    auto it = w->impl_.windows.find(w->label_);
    if (it != w->impl_.windows.end() && it->second == w) w->impl_.windows.erase(it);
  }
  w->fire(WindowEvent::Destroyed);
}

// What every page may do, and how it is painted. Pages are painted the way WebKit chooses
// (hardware acceleration at its default), the same for the user as under automation, so that
// the end-to-end tests see what users see. Painting without GL compositing
// (WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) was cheaper on a software renderer, but
// WebKitGTK 2.50 then crashes the web process when a second page is made in it (the overlay's
// view is related to the toolbar's, so shares its process), and it left remnants of the
// toolbar's earlier look where the page is transparent.
void apply_page_settings(WebKitSettings* settings) {
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
}

}  // namespace

// Without a window manager nothing keeps always-on-top windows above the others: raise
// them every half second. With one that does, only look again every ten seconds. The timer
// ends when no always-on-top window is shown, so an idle application is not woken for
// nothing; mapping such a window or making a shown one always-on-top starts it again.
gboolean raise_on_top_windows(gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  std::vector<std::shared_ptr<GtkWindowHandle>> windows;
  {
    std::lock_guard guard(impl->mutex);
    for (auto& [label, w] : impl->windows) windows.push_back(w);
  }
  std::erase_if(windows, [](const auto& w) {
    return !w->always_on_top || w->window == nullptr || !gtk_widget_get_visible(w->window);
  });
  if (windows.empty()) {
    impl->raise_timer = 0;
    return G_SOURCE_REMOVE;
  }
  GdkScreen* screen = gdk_screen_get_default();
  const bool kept_above = GDK_IS_X11_SCREEN(screen) &&
                          gdk_x11_screen_supports_net_wm_hint(
                              screen, gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"));
  const guint interval = kept_above ? 10000 : 500;
  // A new interval: this timer ends and another takes its place.
  const bool replaced = interval != impl->raise_interval;
  if (replaced) {
    impl->raise_interval = interval;
    impl->raise_timer = g_timeout_add(interval, raise_on_top_windows, impl);
  }
  if (!kept_above) {
    for (auto& w : windows) {
      if (GdkWindow* gdk = gtk_widget_get_window(w->window)) gdk_window_raise(gdk);
    }
  }
  return replaced ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void GtkApp::Impl::watch_on_top_windows() {
  if (raise_timer == 0) raise_timer = g_timeout_add(raise_interval, raise_on_top_windows, this);
}

Result<std::shared_ptr<Window>> GtkApp::Impl::make_window(const WindowAttributes& a) {
  {
    std::lock_guard guard(mutex);
    if (windows.contains(a.label)) {
      return std::unexpected("a window labelled `" + a.label + "` already exists");
    }
  }
  auto handle = std::make_shared<GtkWindowHandle>(*this, a.label);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  handle->window = win;
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, a.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(a.width), static_cast<int>(a.height));
  gtk_window_set_resizable(gw, a.resizable);
  gtk_window_set_decorated(gw, a.decorations);
  gtk_window_set_keep_above(gw, a.always_on_top);
  handle->always_on_top = a.always_on_top;
  handle->transparent = a.transparent;
  gtk_window_set_accept_focus(gw, a.focusable);
  gtk_window_set_focus_on_map(gw, a.focusable);
  gtk_window_set_skip_taskbar_hint(gw, a.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, a.skip_taskbar);
  if (!a.resizable) {
    gtk_widget_set_size_request(win, static_cast<int>(a.width), static_cast<int>(a.height));
  }
  if (a.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
      gtk_widget_set_visual(win, visual);
    }
    gtk_widget_set_app_paintable(win, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "pavro", nullptr);
  auto ref = [&] { return new WindowRef{handle}; };
  g_signal_connect_data(content, "script-message-with-reply-received::pavro",
                        G_CALLBACK(on_script_message), ref(), drop_ref, GConnectFlags{});
  // Every page of the application runs in one web process: a view made beside another
  // shares its process (and whether automation controls it), and keeps its own content
  // manager, so its own message handler.
  WebKitWebView* related = nullptr;
  {
    std::lock_guard guard(mutex);
    for (auto& [label, other] : windows) {
      if (other->view != nullptr) related = other->view;
    }
  }
  auto* view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                         content, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                         content, "is-controlled-by-automation",
                         static_cast<gboolean>(config.automation), nullptr));
  g_object_unref(content);
  handle->view = view;
  apply_page_settings(webkit_web_view_get_settings(view));
  Rgba background =
      a.background_color.value_or(a.transparent ? kTransparent : Rgba{255, 255, 255, 255});
  GdkRGBA rgba{background.r / 255.0, background.g / 255.0, background.b / 255.0,
               background.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr, nullptr,
                        GConnectFlags{});
  g_signal_connect_data(view, "close", G_CALLBACK(on_view_close), ref(), drop_ref, GConnectFlags{});
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        ref(), drop_ref, GConnectFlags{});
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(view, "notify::is-web-process-responsive",
                        G_CALLBACK(on_responsive_changed), ref(), drop_ref, GConnectFlags{});
  g_signal_connect_data(win, "key-press-event", G_CALLBACK(on_key_press), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "configure-event", G_CALLBACK(on_configure), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "focus-in-event", G_CALLBACK(on_focus_in), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "map-event", G_CALLBACK(on_map), ref(), drop_ref, GConnectFlags{});
  g_signal_connect_data(win, "focus-out-event", G_CALLBACK(on_focus_out), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "delete-event", G_CALLBACK(on_delete), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "realize", G_CALLBACK(on_realize), ref(), drop_ref, GConnectFlags{});
  g_signal_connect_data(win, "notify::scale-factor", G_CALLBACK(on_scale), ref(), drop_ref,
                        GConnectFlags{});
  g_signal_connect_data(win, "destroy", G_CALLBACK(on_destroy), ref(), drop_ref, GConnectFlags{});

  {
    std::lock_guard guard(mutex);
    windows.emplace(a.label, handle);
  }
  if (a.transparent) {
    watch_composited();
    if (!composited) handle->apply_composited(false);
  }
  std::string url(kPagePrefix);
  url += a.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (a.visible) gtk_widget_show(win);
  return std::shared_ptr<Window>(handle);
}

}  // namespace framework::gtk
