#include "hotkey/service.h"

#include "hotkey/actions.h"

namespace hotkey {

namespace {

// One serial queue per action; what was pressed before a stop is still handled.
std::shared_ptr<std::array<base::TaskQueue, 4>> make_keyboard_queues() {
  const base::TaskQueue::Options serial{
      .max_threads = 1, .name = "pavro-hotkey", .at_destruction = base::TaskQueue::Pending::run};
  // TaskQueue neither copies nor moves: the array is built in place.
  return std::shared_ptr<std::array<base::TaskQueue, 4>>(
      new std::array<base::TaskQueue, 4>{{base::TaskQueue(serial), base::TaskQueue(serial),
                                          base::TaskQueue(serial), base::TaskQueue(serial)}});
}

}  // namespace

HotkeyService::HotkeyService() : HotkeyService(Options{}) {}

HotkeyService::HotkeyService(Options options)
    : active_label_(kMainWindowLabel),
      keyboard_queues_(make_keyboard_queues()),
      listener_(*this, options.listener_start_timeout),
      capture_(*this, options.capture_limit, options.capture_poll) {}

HotkeyService::~HotkeyService() { stop(); }

void HotkeyService::stop() {
  std::lock_guard lock(stop_mu_);
  if (stopped_.exchange(true)) return;
  // The keyboard queues first: they run what was pressed before, then refuse every press.
  for (base::TaskQueue& queue : *keyboard_queues_) queue.stop(base::TaskQueue::Pending::run);
  // Then the mouse listener: no press is forwarded, and its worker and long-press checks end.
  listener_.stop();
  // Last the capture-mode watch; the mode ends without a word.
  capture_.stop();
}

}  // namespace hotkey
