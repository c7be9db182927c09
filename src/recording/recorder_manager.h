// The single recorder of the application: its Idle, Recording or Replaying state behind one
// lock. is_busy() is what keeps a runtime task, an auto-click run or another recording from
// starting while a recording or a replay is in progress.
//
// RecorderManager is a shared handle: copies share one recorder. Every method may be called
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>

#include "platform/clock.h"

namespace recording {

struct Idle {};

// A hook-driven recording is in progress.
struct Recording {
  platform::Instant started{};
  // Exchanged to true when the recording's result is produced.
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
};

// A replay runs.
struct Replaying {
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t run_id = 0;
};

using RecorderState = std::variant<Idle, Recording, Replaying>;

// The contents of the recorder's lock.
struct RecorderInner {
  RecorderState state = Idle{};
  std::uint64_t hook_keyboard_events = 0;
  std::uint64_t hook_mouse_events = 0;
  bool hook_driven = false;
};

// Exclusive access to the recorder; its lock is held while this lives.
class RecorderLock {
 public:
  RecorderLock(std::unique_lock<std::mutex> lock, RecorderInner& inner)
      : lock_(std::move(lock)), inner_(&inner) {}
  RecorderInner& operator*() const { return *inner_; }
  RecorderInner* operator->() const { return inner_; }

 private:
  std::unique_lock<std::mutex> lock_;
  RecorderInner* inner_;
};

class RecorderManager {
 public:
  // A new recorder, Idle.
  RecorderManager();

  // True in Recording and in Replaying; reads the state under the lock.
  bool is_busy() const;

  // Takes the lock for an operation that reads or changes the state as a whole.
  RecorderLock lock() const;

 private:
  struct Shared {
    mutable std::mutex mu;
    RecorderInner inner;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace recording
