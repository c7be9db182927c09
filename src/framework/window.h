// Windows of the application: each hosts one web view showing an application page and is
// addressed by its label ("new", "fx_overlay").
//
// Operations are carried out on the main thread by the framework; they may be called from
// any thread (off the main thread the back end runs them there and waits for the result)
// and each reports success or an error text. A window that has been destroyed answers
// every operation with an error. Positions and sizes are physical pixels unless named
// logical.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace framework {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Fully transparent: red, green, blue and alpha 0.
inline constexpr Rgba kTransparent{0, 0, 0, 0};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// How a window is made. Members not set keep the toolkit's usual window.
struct WindowAttributes {
  std::string label;
  // Application page, relative to the application's origin: "new.html", "index.html#/fx".
  std::string url;
  std::string title;
  double width = 800;  // logical inner size
  double height = 600;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool focusable = true;
  bool skip_taskbar = false;
  // Background of the window and of its web view; transparent windows default to
  // kTransparent.
  std::optional<Rgba> background_color;
};

enum class WindowEvent {
  Resized,
  Moved,
  CloseRequested,
  Destroyed,
  FocusGained,
  FocusLost,
  ScaleFactorChanged,
  ThemeChanged,
  DragDrop,
  // The web process behind the window's page ended (it crashed or went over its memory
  // limit): the window shows nothing of the page until it is loaded again.
  PageEnded,
  // The page's web process stopped answering the input and messages given to it.
  PageUnresponsive,
  // Escape was pressed while the window had the keyboard focus, whatever state its page is
  // in; the page still gets the key.
  EscapePressed,
};

// Called on the main thread.
using WindowEventHandler = std::function<void(WindowEvent event)>;

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Sends an event through this window's handle. Like AppHandle::emit it reaches every
  // window of the application; a payload meant for one window names it itself.
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;

  virtual Result<bool> is_focused() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_title(std::string_view title) = 0;
  // Exclusion from the task bar and the window switcher.
  virtual Result<void> set_skip_taskbar(bool skip) = 0;
  virtual Result<void> set_focusable(bool focusable) = 0;
  // Click-through: pointer input passes to whatever lies below.
  virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;
  virtual Result<void> set_decorations(bool decorations) = 0;
  virtual Result<void> set_shadow(bool shadow) = 0;
  virtual Result<void> set_always_on_top(bool on_top) = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_maximizable(bool maximizable) = 0;
  virtual Result<void> set_background_color(Rgba color) = 0;
  virtual Result<void> set_webview_background_color(Rgba color) = 0;
  virtual Result<void> set_position(PhysicalPosition position) = 0;
  virtual Result<void> set_size(PhysicalSize size) = 0;

  // The monitor holding most of the window; none when it is off every monitor.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;

  // Replaces the window's event handler.
  virtual void on_window_event(WindowEventHandler handler) = 0;
};

// Brings `window` back to the user: on the task bar again, out of the minimized state, shown
// and focused, in this order (deiconifying first lets the window map in its normal state).
// Answers the failure to show or to focus it; the first two steps are best effort.
inline Result<void> bring_back(Window& window) {
  (void)window.set_skip_taskbar(false);
  (void)window.unminimize();
  if (auto shown = window.show(); !shown) return shown;
  return window.set_focus();
}

}  // namespace framework
