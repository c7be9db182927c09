#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/backends.h"

namespace platform {

std::string_view to_string(Facility f) {
  switch (f) {
    case Facility::post_events:
      return "post_events";
    case Facility::pointer:
      return "pointer";
    case Facility::displays:
      return "displays";
    case Facility::window_list:
      return "window_list";
    case Facility::activation:
      return "activation";
    case Facility::capture:
      return "capture";
    case Facility::listen_taps:
      return "listen_taps";
    case Facility::active_taps:
      return "active_taps";
    case Facility::permissions:
      return "permissions";
    case Facility::clock:
      return "clock";
    case Facility::system_tools:
      return "system_tools";
  }
  return "unknown";
}

bool CapabilityReport::available(Facility f) const {
  for (const auto& c : items)
    if (c.facility == f) return c.available;
  return false;
}

std::string CapabilityReport::describe() const {
  std::string out = "platform: " + backend + "\n";
  for (const auto& c : items) {
    out += to_string(c.facility);
    out += c.available ? ": yes" : ": no";
    if (!c.detail.empty()) out += " (" + c.detail + ")";
    out += "\n";
  }
  return out;
}

namespace {

class NoHotkeys final : public GlobalHotkeys {
 public:
  std::expected<HotkeyId, std::string> register_hotkey(Keysym, std::uint64_t,
                                                       HotkeyHandler) override {
    return std::unexpected(std::string("global shortcuts are not available on this desktop"));
  }
  void unregister_hotkey(HotkeyId) override {}
  void unregister_all() override {}
};

}  // namespace

GlobalHotkeys& Platform::hotkeys() {
  static NoHotkeys none;
  return none;
}

namespace {
std::mutex g_mu;
std::shared_ptr<Platform> g_current;
}  // namespace

std::shared_ptr<Platform> current_shared() {
  std::lock_guard lock(g_mu);
  if (!g_current) {
    // The simulated desktop only when it was asked for: anywhere else, input that goes
    // nowhere must not be reported as done.
    const char* forced = std::getenv("PAVRO_PLATFORM");
    if (forced && std::string_view(forced) == "sim") {
      std::fputs(
          "[platform] no platform installed; PAVRO_PLATFORM=sim: using the simulated desktop\n",
          stderr);
      g_current = make_sim_platform();
    } else {
      std::fputs("[platform] no platform installed: every desktop call fails\n", stderr);
      g_current = make_unavailable_platform("no desktop back end was selected at start-up");
    }
  }
  return g_current;
}

Platform& current() { return *current_shared(); }

std::shared_ptr<Platform> install(std::shared_ptr<Platform> p) {
  std::lock_guard lock(g_mu);
  std::swap(g_current, p);
  return p;
}

}  // namespace platform
