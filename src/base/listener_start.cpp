#include "base/listener_start.h"

#include <system_error>
#include <utility>

namespace base {

struct ListenerStart::State {
  std::mutex mu;
  std::condition_variable cv;
  bool reported = false;
  bool abandoned = false;
  std::optional<std::string> error;
};

namespace {

constexpr const char* kEndedEarly = "the listener ended before it was ready";

}  // namespace

bool ListenerStart::ready(const std::function<void()>& commit) {
  return settle([&]() -> std::optional<std::string> {
    if (commit) commit();
    return std::nullopt;
  });
}

bool ListenerStart::settle(const std::function<std::optional<std::string>()>& decide) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->abandoned || state_->reported) return false;
    state_->error = decide();
    state_->reported = true;
  }
  state_->cv.notify_all();
  return true;
}

bool ListenerStart::fail(std::string error) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->abandoned || state_->reported) return false;
    state_->reported = true;
    state_->error = std::move(error);
  }
  state_->cv.notify_all();
  return true;
}

bool ListenerStart::abandoned() const {
  std::lock_guard lock(state_->mu);
  return state_->abandoned;
}

std::expected<std::thread, ListenerStartFailure> start_listener(
    std::move_only_function<void(ListenerStart&)> body, std::chrono::milliseconds timeout,
    LetGo let_go) {
  auto state = std::make_shared<ListenerStart::State>();
  std::thread thread;
  try {
    thread = std::thread([state, body = std::move(body)]() mutable {
      ListenerStart start(state);
      body(start);
      (void)start.fail(kEndedEarly);  // nothing when the body reported
    });
  } catch (const std::system_error& e) {
    return std::unexpected(ListenerStartFailure{false, e.what(), {}});
  }
  std::unique_lock lock(state->mu);
  if (!state->cv.wait_for(lock, timeout, [&] { return state->reported; })) {
    // Not joined here: the thread may be inside a set-up that nothing can cut short, and
    // joining it would hold the caller for as long as that takes. Its report now answers
    // false. Detached, it owns what it holds and ends by itself.
    state->abandoned = true;
    lock.unlock();
    ListenerStartFailure failure{true, "the listener did not start in time", {}};
    if (let_go == LetGo::hand_back)
      failure.let_go = std::move(thread);
    else
      thread.detach();
    return std::unexpected(std::move(failure));
  }
  if (state->error) {
    auto error = std::move(*state->error);
    lock.unlock();
    thread.join();
    return std::unexpected(ListenerStartFailure{false, std::move(error), {}});
  }
  return thread;
}

}  // namespace base
