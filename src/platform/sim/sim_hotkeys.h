// Simulated global shortcuts: registrations are kept in memory; a test presses and releases
// them, and can make a combination count as held by another program.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/hotkeys.h"

namespace platform::sim {

class SimHotkeys final : public GlobalHotkeys {
 public:
  std::expected<HotkeyId, std::string> register_hotkey(Keysym keysym, std::uint64_t flags,
                                                       HotkeyHandler handler) override;
  void unregister_hotkey(HotkeyId id) override;
  void unregister_all() override;

  // ---- steering ----
  // Makes registrations of this combination fail as if another program held it.
  void refuse(Keysym keysym, std::uint64_t flags, bool refused = true);
  // Presses or releases a combination on the calling thread; answers whether a
  // registration received it.
  bool press(Keysym keysym, std::uint64_t flags, bool repeat = false);
  bool release(Keysym keysym, std::uint64_t flags);
  // The registered combinations, in registration order.
  std::vector<std::pair<Keysym, std::uint64_t>> registered() const;

 private:
  struct Entry {
    Keysym keysym;
    std::uint64_t flags;
    HotkeyHandler handler;
  };
  bool deliver(Keysym keysym, std::uint64_t flags, const HotkeyEvent& event);

  mutable std::mutex mu_;
  std::map<HotkeyId, Entry> entries_;
  std::set<std::pair<Keysym, std::uint64_t>> refused_;
  HotkeyId next_ = 1;
};

}  // namespace platform::sim
