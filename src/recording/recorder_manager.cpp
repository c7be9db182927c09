#include "recording/recorder_manager.h"

namespace recording {

RecorderManager::RecorderManager() : shared_(std::make_shared<Shared>()) {}

bool RecorderManager::is_busy() const {
  std::lock_guard lock(shared_->mu);
  return !std::holds_alternative<Idle>(shared_->inner.state);
}

RecorderLock RecorderManager::lock() const {
  return RecorderLock(std::unique_lock(shared_->mu), shared_->inner);
}

}  // namespace recording
