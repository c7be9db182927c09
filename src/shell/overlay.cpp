#include "shell/overlay.h"

#include <algorithm>

#include "screen/capture.h"
#include "screen/displays.h"
#include "shell/shell.h"

namespace shell {

namespace {

framework::Json empty_object() { return framework::Json::object(); }

// Click-through and not focusable, then "fx-capture-close", when the overlay exists. Click
// ripples are drawn elsewhere, so the overlay is hidden again: a screen-sized transparent
// page left on screen costs the desktop a redraw of everything under it.
void leave_capture_mode(Shell& shell) {
  shell.fx_capture_open = false;
  auto window = shell.app().get_window(kOverlayLabel);
  if (!window) return;
  (void)window->set_ignore_cursor_events(true);
  (void)window->set_focusable(false);
  (void)shell.app().emit("fx-capture-close", empty_object());
  (void)window->hide();
}

// The overlay's page cannot take the capture any further (its process ended or stopped
// answering): the window goes first, so nothing the user cannot see through or click past is
// left over the desktop, then the pages hear that the capture ended and why.
void give_up_capture(Shell& shell, framework::Window& window, std::string_view reason) {
  const bool was_open = shell.fx_capture_open.exchange(false);
  auto visible = window.is_visible();
  if (!was_open && !(visible && *visible)) return;
  (void)window.set_ignore_cursor_events(true);
  (void)window.set_focusable(false);
  (void)window.hide();
  shell.console().print_err("[Backend] capture overlay closed: " + std::string(reason));
  (void)shell.app().emit("fx-capture-close", empty_object());
  framework::Json payload = framework::Json::object();
  payload["reason"] = reason;
  (void)shell.app().emit("fx-capture-cancel", payload);
}

// The page maps click points by the window's place on the screen; it hears when that
// changes. Escape, and the end of the page, are the back end's to act on.
void follow_overlay_events(Shell& shell, const std::shared_ptr<framework::Window>& window) {
  std::weak_ptr<framework::Window> weak = window;
  window->on_window_event([&shell, weak](framework::WindowEvent event) {
    auto w = weak.lock();
    if (!w) return;
    switch (event) {
      case framework::WindowEvent::Moved:
      case framework::WindowEvent::ScaleFactorChanged:
        (void)w->emit("fx-overlay-moved", empty_object());
        break;
      case framework::WindowEvent::EscapePressed:
        if (shell.fx_capture_open) hide_fx_capture_overlay(shell);
        break;
      case framework::WindowEvent::PageEnded:
        give_up_capture(shell, *w, kCapturePageEnded);
        break;
      case framework::WindowEvent::PageUnresponsive:
        give_up_capture(shell, *w, kCapturePageUnresponsive);
        break;
      default:
        break;
    }
  });
}

}  // namespace

std::optional<pavro::config::CaptureRect> desktop_area(Shell& shell) {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (const platform::Rect& r : screen::display_areas(shell.platform())) {
    if (r.width < 1 || r.height < 1) continue;
    left = any ? std::min(left, r.x) : r.x;
    top = any ? std::min(top, r.y) : r.y;
    right = any ? std::max(right, r.x + r.width) : r.x + r.width;
    bottom = any ? std::max(bottom, r.y + r.height) : r.y + r.height;
    any = true;
  }
  if (!any) return std::nullopt;
  return pavro::config::CaptureRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                    static_cast<std::int32_t>(right - left),
                                    static_cast<std::int32_t>(bottom - top)};
}

framework::WindowAttributes overlay_attributes() {
  framework::WindowAttributes a;
  a.label = std::string(kOverlayLabel);
  a.url = "index.html#/fx";
  a.title = "";
  a.resizable = false;
  // The placement sizes it to the primary monitor; a fixed-size window never gets smaller
  // than the size it was made with, so it starts as small as possible (at GDK_SCALE=2 the
  // usual 800 x 600 is taller than a 1080-pixel monitor).
  a.width = 1;
  a.height = 1;
  a.visible = false;
  a.decorations = false;
  a.always_on_top = true;
  a.focusable = false;
  a.transparent = true;
  a.background_color = framework::kTransparent;
  return a;
}

framework::Result<std::shared_ptr<framework::Window>> ensure_fx_overlay(Shell& shell) {
  framework::AppHandle& app = shell.app();
  auto window = app.get_window(kOverlayLabel);
  if (!window) {
    auto made = app.create_window(overlay_attributes());
    if (!made) return std::unexpected(made.error());
    window = *made;
    follow_overlay_events(shell, window);
  }
  (void)window->set_title("");
  if (window->set_background_color(framework::kTransparent)) {
    (void)window->set_webview_background_color(framework::kTransparent);
  }
  (void)window->set_decorations(false);
  (void)window->set_shadow(false);
  (void)window->set_always_on_top(true);
  (void)window->set_focusable(false);
  (void)window->set_skip_taskbar(true);
  (void)window->set_fullscreen(false);
  if (auto desktop = desktop_area(shell)) {
    (void)window->set_position({desktop->x, desktop->y});
    (void)window->set_size(
        {static_cast<std::uint32_t>(desktop->w), static_cast<std::uint32_t>(desktop->h)});
  } else if (auto primary = window->primary_monitor(); primary && *primary) {
    (void)window->set_position((*primary)->position);
    (void)window->set_size((*primary)->size);
  }
  if (auto through = window->set_ignore_cursor_events(true); !through) {
    return std::unexpected(through.error());
  }
  return window;
}

void activate_fx_overlay_for_runtime(Shell& shell) {
  // Ripples are small windows of their own: the overlay page is neither loaded nor shown for
  // them. An overlay left from a capture is made sure not to take the run's clicks.
  auto window = shell.app().get_window(kOverlayLabel);
  if (!window) return;
  (void)window->set_ignore_cursor_events(true);
  (void)window->set_focusable(false);
}

namespace {

// Every monitor at its place; the main display alone when the desktop lists none.
std::expected<screen::CaptureResult, std::string> snapshot(
    platform::Platform& platform, std::optional<pavro::config::CaptureRect> area) {
  if (area) return screen::capture_screen_area(platform, *area);
  return screen::capture_window(platform, pavro::config::WindowGuardSpec{});
}

}  // namespace

framework::Result<std::string> pre_capture_snapshot(Shell& shell) {
  auto captured = snapshot(shell.platform(), desktop_area(shell));
  if (!captured) return std::unexpected(captured.error());
  return captured->image_ref;
}

framework::Result<void> show_fx_capture_overlay(Shell& shell) {
  auto window = ensure_fx_overlay(shell);
  if (!window) return std::unexpected(window.error());
  // The snapshot is taken before the overlay shows: on a desktop without a compositing manager
  // the transparent window is drawn black, and a snapshot taken after it showed would be that
  // black window instead of the screen.
  auto captured = snapshot(shell.platform(), desktop_area(shell));
  (void)(*window)->set_ignore_cursor_events(false);
  (void)(*window)->set_focusable(true);
  (void)(*window)->show();
  (void)(*window)->set_focus();
  shell.fx_capture_open = true;
  (void)shell.app().emit("fx-capture-open", empty_object());
  // A failed snapshot sends nothing: the overlay has no backdrop image.
  if (captured) {
    framework::Json payload = framework::Json::object();
    payload["imageRef"] = captured->image_ref;
    (void)shell.app().emit("fx-capture-snapshot", payload);
  }
  return {};
}

void submit_fx_capture_rect(Shell& shell, const pavro::config::CaptureRect& rect,
                            const std::optional<std::string>& image_ref) {
  leave_capture_mode(shell);
  framework::Json payload = framework::Json::object();
  payload["x"] = rect.x;
  payload["y"] = rect.y;
  payload["w"] = rect.w;
  payload["h"] = rect.h;
  payload["imageRef"] = image_ref ? framework::Json(*image_ref) : framework::Json(nullptr);
  (void)shell.app().emit("fx-capture-rect", payload);
}

void hide_fx_capture_overlay(Shell& shell) {
  leave_capture_mode(shell);
  (void)shell.app().emit("fx-capture-cancel", empty_object());
}

void close_capture_on_panic(Shell& shell) {
  (void)shell.app().listen_any("status-changed",
                               [&shell](std::string_view, const framework::Json&) {
                                 if (shell.fx_capture_open) hide_fx_capture_overlay(shell);
                               });
}

}  // namespace shell
