#include "platform/sim/sim_hotkeys.h"

#include "platform/events.h"

namespace platform::sim {

namespace {
constexpr std::uint64_t kModifierFlags =
    event_flags::shift | event_flags::control | event_flags::alternate | event_flags::command;
}

std::expected<HotkeyId, std::string> SimHotkeys::register_hotkey(Keysym keysym, std::uint64_t flags,
                                                                 HotkeyHandler handler) {
  flags &= kModifierFlags;
  std::lock_guard lock(mu_);
  if (refused_.contains({keysym, flags}))
    return std::unexpected(std::string("the shortcut is already taken by another program"));
  const HotkeyId id = next_++;
  entries_.emplace(id, Entry{keysym, flags, std::move(handler)});
  return id;
}

void SimHotkeys::unregister_hotkey(HotkeyId id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

void SimHotkeys::unregister_all() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

void SimHotkeys::refuse(Keysym keysym, std::uint64_t flags, bool refused) {
  std::lock_guard lock(mu_);
  if (refused)
    refused_.insert({keysym, flags & kModifierFlags});
  else
    refused_.erase({keysym, flags & kModifierFlags});
}

bool SimHotkeys::deliver(Keysym keysym, std::uint64_t flags, const HotkeyEvent& event) {
  flags &= kModifierFlags;
  HotkeyHandler handler;
  {
    std::lock_guard lock(mu_);
    // The newest registration of a combination receives it, as on the real desktop.
    for (const auto& [id, e] : entries_)
      if (e.keysym == keysym && e.flags == flags) handler = e.handler;
  }
  if (!handler) return false;
  handler(event);
  return true;
}

bool SimHotkeys::press(Keysym keysym, std::uint64_t flags, bool repeat) {
  return deliver(keysym, flags, HotkeyEvent{true, repeat});
}

bool SimHotkeys::release(Keysym keysym, std::uint64_t flags) {
  return deliver(keysym, flags, HotkeyEvent{false, false});
}

std::vector<std::pair<Keysym, std::uint64_t>> SimHotkeys::registered() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<Keysym, std::uint64_t>> out;
  for (const auto& [id, e] : entries_) out.emplace_back(e.keysym, e.flags);
  return out;
}

}  // namespace platform::sim
