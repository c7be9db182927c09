// Waiting in real time for something another thread or process does.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Checks `pred` every millisecond until it holds (true) or `timeout` has passed (false).
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace testsupport
