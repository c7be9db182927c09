// A reference to a value together with the lock that guards it.
#pragma once

#include <mutex>
#include <utility>

namespace base {

// Exclusive access to `T`: the lock is held for as long as this lives, and the value is
// reached only through it.
template <class T, class Mutex = std::mutex>
class LockedRef {
 public:
  LockedRef(std::unique_lock<Mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  // Lets the lock go early; the value must not be reached through this afterwards.
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<Mutex> lock_;
  T* value_;
};

}  // namespace base
