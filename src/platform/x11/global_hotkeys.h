// The X11 global shortcuts: GlobalHotkeys over a HotkeyGrabber started on first use.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hotkeys.h"
#include "platform/x11/hotkeys.h"

namespace platform::x11 {

class X11GlobalHotkeys final : public GlobalHotkeys {
 public:
  explicit X11GlobalHotkeys(std::string display_name);
  ~X11GlobalHotkeys() override;

  std::expected<HotkeyId, std::string> register_hotkey(Keysym keysym, std::uint64_t flags,
                                                       HotkeyHandler handler) override;
  void unregister_hotkey(HotkeyId id) override;
  void unregister_all() override;

 private:
  struct Registration {
    int grab_id;
    std::shared_ptr<HotkeyHandler> handler;
  };
  void on_event(const platform::x11::HotkeyEvent& event);

  std::string display_name_;
  std::mutex start_mu_;  // taken before mu_ when both are needed
  std::unique_ptr<HotkeyGrabber> grabber_;
  std::mutex mu_;
  std::map<HotkeyId, Registration> registrations_;
  HotkeyId next_ = 1;
};

}  // namespace platform::x11
