#include "hotkey/service.h"

#include "hotkey/actions.h"

namespace hotkey {

HotkeyService::HotkeyService() : HotkeyService(Options{}) {}

HotkeyService::HotkeyService(Options options)
    : active_label_(kMainWindowLabel),
      keyboard_queues_(std::make_shared<std::array<SerialQueue, 4>>()),
      listener_(*this, options.listener_start_timeout),
      capture_(*this, options.capture_limit, options.capture_poll) {}

HotkeyService::~HotkeyService() { stop(); }

void HotkeyService::stop() {
  std::lock_guard lock(stop_mu_);
  if (stopped_.exchange(true)) return;
  // The keyboard queues first: they run what was pressed before, then refuse every press.
  for (SerialQueue& queue : *keyboard_queues_) queue.stop();
  // Then the mouse listener: no press is forwarded, and its worker and long-press checks end.
  listener_.stop();
  // Last the capture-mode watch; the mode ends without a word.
  capture_.stop();
}

}  // namespace hotkey
