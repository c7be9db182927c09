// The platform layer: every operating-system facility the application uses, behind one
// object. Subsystems take a Platform& (or use platform::current()) and never call the
// windowing system directly.
//
// Back ends: "x11" (src/platform/x11/, the real desktop) and "sim" (src/platform/sim/, an
// in-memory desktop that tests script). Every facility may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/activation.h"
#include "platform/capture.h"
#include "platform/clock.h"
#include "platform/displays.h"
#include "platform/event_tap.h"
#include "platform/events.h"
#include "platform/hotkeys.h"
#include "platform/permissions.h"
#include "platform/system_tools.h"
#include "platform/windows.h"

namespace platform {

enum class Facility {
  post_events,
  pointer,
  displays,
  window_list,
  activation,
  capture,
  listen_taps,
  active_taps,
  permissions,
  clock,
  system_tools,
};

inline constexpr Facility all_facilities[] = {
    Facility::post_events, Facility::pointer, Facility::displays,     Facility::window_list,
    Facility::activation,  Facility::capture, Facility::listen_taps,  Facility::active_taps,
    Facility::permissions, Facility::clock,   Facility::system_tools,
};

std::string_view to_string(Facility f);

// Whether one facility works in this session, and why not (or how) in a few words.
struct Capability {
  Facility facility = Facility::post_events;
  bool available = false;
  std::string detail{};
};

// What a back end can do in this session, for the shell to show.
struct CapabilityReport {
  std::string backend{};  // "x11" or "sim"
  std::vector<Capability> items{};

  bool available(Facility f) const;
  // One line per facility: "name: yes" or "name: no (detail)".
  std::string describe() const;
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual std::string_view name() const = 0;
  virtual CapabilityReport capabilities() = 0;

  // Readies the calling thread for the facilities (a back end may open a connection per
  // thread on first use). Threads with deadlines call it before their first one, so that the
  // first event is not late by the set-up. Failures show on the later calls.
  virtual void prepare_thread() {}

  virtual EventPoster& events() = 0;
  virtual Displays& displays() = 0;
  virtual WindowList& windows() = 0;
  virtual Activation& activation() = 0;
  virtual ScreenCapture& capture() = 0;
  virtual EventTaps& taps() = 0;
  virtual Permissions& permissions() = 0;
  virtual Clock& clock() = 0;
  virtual SystemTools& tools() = 0;

  // Global keyboard shortcuts. Back ends without them answer a facility that refuses every
  // registration with "global shortcuts are not available on this desktop".
  virtual GlobalHotkeys& hotkeys();
};

// The process-wide platform, for code that has no Platform& passed to it. The shell
// installs the selected back end at start-up (platform/select.h), and tests install a
// simulated desktop. Until something is installed, a default simulated desktop with a real
// clock is used when PAVRO_PLATFORM=sim, else a desktop on which every call fails
// (make_unavailable_platform); a note saying which is printed once to standard error.
// Install before starting threads that use it; the reference stays valid until the
// platform is replaced.
Platform& current();
std::shared_ptr<Platform> current_shared();

// Makes `p` the process-wide platform and answers the previous one (possibly null).
std::shared_ptr<Platform> install(std::shared_ptr<Platform> p);

// Installs a platform for the life of a scope (a test), then puts the previous one back.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(std::shared_ptr<Platform> p) : previous_(install(std::move(p))) {}
  ~ScopedPlatform() { install(std::move(previous_)); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  std::shared_ptr<Platform> previous_;
};

}  // namespace platform
