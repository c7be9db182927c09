#include "platform/x11/global_hotkeys.h"

namespace platform::x11 {

X11GlobalHotkeys::X11GlobalHotkeys(std::string display_name)
    : display_name_(std::move(display_name)) {}

X11GlobalHotkeys::~X11GlobalHotkeys() {
  std::lock_guard start(start_mu_);
  // Stops the grabber's thread before the handlers it calls go away.
  grabber_.reset();
}

void X11GlobalHotkeys::on_event(const platform::x11::HotkeyEvent& event) {
  std::shared_ptr<HotkeyHandler> handler;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, r] : registrations_)
      if (r.grab_id == event.id) handler = r.handler;
  }
  if (handler && *handler) (*handler)(platform::HotkeyEvent{event.pressed, event.repeat});
}

std::expected<HotkeyId, std::string> X11GlobalHotkeys::register_hotkey(Keysym keysym,
                                                                       std::uint64_t flags,
                                                                       HotkeyHandler handler) {
  std::lock_guard start(start_mu_);
  if (!grabber_) {
    auto g = HotkeyGrabber::start(display_name_,
                                  [this](const platform::x11::HotkeyEvent& e) { on_event(e); });
    if (!g) return std::unexpected(g.error().message);
    grabber_ = std::move(*g);
  }
  auto grab = grabber_->grab(static_cast<KeySym>(keysym), flags);
  if (!grab) return std::unexpected(grab.error().message);
  std::lock_guard lock(mu_);
  const HotkeyId id = next_++;
  registrations_.emplace(id,
                         Registration{*grab, std::make_shared<HotkeyHandler>(std::move(handler))});
  return id;
}

void X11GlobalHotkeys::unregister_hotkey(HotkeyId id) {
  std::lock_guard start(start_mu_);
  int grab_id = 0;
  {
    std::lock_guard lock(mu_);
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return;
    grab_id = it->second.grab_id;
    registrations_.erase(it);
  }
  // Runs on the grabber's thread after any handler call in progress there.
  if (grabber_) grabber_->ungrab(grab_id);
}

void X11GlobalHotkeys::unregister_all() {
  std::lock_guard start(start_mu_);
  {
    std::lock_guard lock(mu_);
    registrations_.clear();
  }
  if (grabber_) grabber_->ungrab_all();
}

}  // namespace platform::x11
