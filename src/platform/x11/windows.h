// Top-level client windows through the window manager's EWMH hints: the stacking list,
// each window's process, owner name, title, frame and state; activation, raising,
// minimising and restoring.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/connection.h"

namespace platform::x11 {

enum class WindowKind { normal, dialog, utility, dock, desktop, notification, other };

struct ClientWindow {
  Window id = None;                         // the client window (not the window manager's frame)
  pid_t pid = 0;                            // window_pid(), 0 when unknown
  std::string owner;                        // WM_CLASS class (or instance), else /proc/<pid>/comm
  std::optional<std::string> title;         // _NET_WM_NAME, else WM_NAME
  int x = 0, y = 0, width = 0, height = 0;  // client area, root coordinates
  // The window manager's decorations around the client area (title bar, borders), from
  // _NET_FRAME_EXTENTS; all 0 for a window without a frame.
  int frame_left = 0, frame_right = 0, frame_top = 0, frame_bottom = 0;
  bool mapped = false;         // viewable
  bool hidden = false;         // _NET_WM_STATE_HIDDEN (minimised) or iconic
  bool other_desktop = false;  // on a workspace that is not shown
  bool above = false;          // _NET_WM_STATE_ABOVE
  WindowKind kind = WindowKind::normal;

  bool on_screen() const { return mapped && !hidden && !other_desktop; }

  // The whole window as the user sees it, frame included, in root coordinates: its bounds
  // in the window list, so that a point on the title bar belongs to the window.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Box outer() const;
};

// Whether a window manager with EWMH support runs.
bool has_ewmh_manager(Connection& conn);

// The client windows, front to back. With a window manager this is its stacking list;
// without one, the viewable top-level windows. Windows that vanish while the list is read
// are left out.
XResult<std::vector<ClientWindow>> list_client_windows(Connection& conn);

// Describes one window; no value when it does not exist (any more).
std::optional<ClientWindow> describe_window(Connection& conn, Window w);

// The client window under a root point (descending to the window with WM_STATE), or None.
// Windows whose input shape lets the point through (click-through overlays) are skipped.
Window client_window_at(Connection& conn, int x, int y);

// The window the window manager reports active (_NET_ACTIVE_WINDOW), or the focus window.
Window active_window(Connection& conn);

// The client window that key events go to: the one holding the input focus (the top-level
// client around the focused window), else the active window; None when neither is known.
Window keyboard_focus_client(Connection& conn);

// Asks the window manager to activate a window (raise, focus, restore when minimised) and
// waits up to `timeout` until it is reported active.
XResult<void> activate_window(Connection& conn, Window w,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

// Minimises (iconifies) a window and waits up to `timeout` for the hidden state.
XResult<void> minimize_window(Connection& conn, Window w,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

// Restores a minimised window (maps it again) and waits up to `timeout` until it is viewable.
XResult<void> restore_window(Connection& conn, Window w,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

// The process of a client window: its _NET_WM_PID, else the process of the X client that
// created it (X-Resource extension); 0 when neither is known.
pid_t window_pid(Connection& conn, Window w);

// The name of a process from /proc/<pid>/comm, empty when unreadable.
std::string process_name(pid_t pid);

}  // namespace platform::x11
