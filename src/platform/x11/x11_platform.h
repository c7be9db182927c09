// The X11 back end of the platform layer: the real desktop of an X server.
//
// Global coordinates are root-window pixels moved so that the main monitor's top-left
// corner is the origin; every display has scale 1. Window numbers are client window ids.
// Each thread that calls in gets an X connection of its own; captures share one connection
// with a reused shared-memory segment; every tap and hotkey grabber has its own.
//
// Global keyboard shortcuts (hotkeys()) are key grabs on the root window, taken on a
// connection of their own; hotkey_grabber() gives a grabber of its own beside them.
#pragma once

#include <memory>
#include <string>

#include "platform/backends.h"
#include "platform/platform.h"
#include "platform/x11/capture.h"
#include "platform/x11/hotkeys.h"
#include "platform/x11/system_tools.h"
#include "platform/x11/thread_connection.h"

namespace platform::x11 {

struct ServerFeatures {
  bool xtest = false;
  bool record = false;
  bool xinput = false;
  bool randr_monitors = false;  // RandR 1.5 or later
  bool shm = false;
  bool ewmh_manager = false;
  std::string manager_name;
};

class X11Platform final : public Platform {
 public:
  // Connects to `display_name` (empty: $DISPLAY). Fails without a server or without XTEST.
  static std::expected<std::unique_ptr<X11Platform>, std::string> create(
      const std::string& display_name);
  ~X11Platform() override;

  std::string_view name() const override { return "x11"; }
  CapabilityReport capabilities() override;
  // Opens the calling thread's connection and reads the display layout.
  void prepare_thread() override;

  EventPoster& events() override;
  Displays& displays() override;
  WindowList& windows() override;
  Activation& activation() override;
  ScreenCapture& capture() override;
  EventTaps& taps() override;
  Permissions& permissions() override;
  Clock& clock() override;
  SystemTools& tools() override;
  GlobalHotkeys& hotkeys() override;

  // A grabber of global keyboard shortcuts on this display.
  XResult<std::unique_ptr<HotkeyGrabber>> hotkey_grabber(HotkeyGrabber::Handler handler);

  const std::string& display_name() const;
  const ServerFeatures& features() const;
  // The calling thread's connection (for tests and tools of this back end).
  XResult<ThreadContext*> thread_context();
  // Root position of the global origin (the main monitor's top-left corner).
  std::pair<int, int> origin();

  struct Shared;  // state shared with taps, which may outlive a facility call
  struct Facilities;

 private:
  explicit X11Platform(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Facilities> facilities_;
};

}  // namespace platform::x11
