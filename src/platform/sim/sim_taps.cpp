// Simulated event taps: injected input passes through the running taps, newest first.
#include <algorithm>

#include "platform/sim/sim_impl.h"

namespace platform::sim {

using detail::Delivery;
using detail::State;
using detail::TapCore;

namespace {

bool matches(const TapCore& t, const InputEvent& e) { return (t.spec.mask & mask_of(e.type)) != 0; }

class SimStopper final : public TapStopper {
 public:
  SimStopper(std::shared_ptr<State> state, std::weak_ptr<TapCore> core)
      : state_(std::move(state)), core_(std::move(core)) {}

  void stop() override {
    std::lock_guard lock(state_->mu);
    if (auto core = core_.lock(); core && core->alive) {
      core->stop_requested = true;
      state_->changed.notify_all();
    }
  }

 private:
  std::shared_ptr<State> state_;
  std::weak_ptr<TapCore> core_;
};

class SimTap final : public EventTap {
 public:
  SimTap(std::shared_ptr<State> state, std::shared_ptr<TapCore> core)
      : state_(std::move(state)), core_(std::move(core)) {}

  ~SimTap() override {
    std::lock_guard lock(state_->mu);
    core_->alive = false;
    core_->running = false;
    // Whatever this tap still holds goes on to the next taps.
    auto queue = std::move(core_->queue);
    core_->queue.clear();
    for (auto& item : queue)
      if (auto* d = std::get_if<std::shared_ptr<Delivery>>(&item)) state_->forward_locked(*d);
    state_->changed.notify_all();
  }

  std::expected<void, TapError> attach() override {
    std::lock_guard lock(state_->mu);
    if (state_->should_fail(Call::attach_event_tap)) return std::unexpected(TapError::no_source);
    core_->attached = true;
    return {};
  }

  void set_enabled(bool enabled) override {
    std::lock_guard lock(state_->mu);
    core_->enabled = enabled;
  }

  bool is_enabled() const override {
    std::lock_guard lock(state_->mu);
    return core_->enabled;
  }

  void run() override {
    std::unique_lock lock(state_->mu);
    if (!core_->attached) return;
    core_->running = true;
    if (!state_->scripted_input.empty()) {
      auto events = std::move(state_->scripted_input);
      state_->scripted_input.clear();
      for (const auto& e : events) state_->inject_locked(e);
    }
    state_->changed.notify_all();
    for (;;) {
      state_->changed.wait(lock, [&] { return core_->stop_requested || !core_->queue.empty(); });
      if (core_->stop_requested) {
        core_->stop_requested = false;
        break;
      }
      auto item = std::move(core_->queue.front());
      core_->queue.pop_front();
      if (auto* notice = std::get_if<InputEvent>(&item)) {
        const InputEvent e = *notice;
        lock.unlock();
        core_->callback(e);
        lock.lock();
        continue;
      }
      auto d = std::get<std::shared_ptr<Delivery>>(std::move(item));
      if (!core_->enabled) {
        state_->forward_locked(d);
        continue;
      }
      const InputEvent e = d->event;
      lock.unlock();
      const TapVerdict verdict = core_->callback(e);
      lock.lock();
      ++d->outcome.taps_seen;
      if (verdict == TapVerdict::swallow && core_->spec.mode == TapMode::active) {
        d->outcome.swallowed = true;
        d->promise.set_value(d->outcome);
      } else {
        state_->forward_locked(d);
      }
    }
    core_->running = false;
    state_->changed.notify_all();
  }

  std::shared_ptr<TapStopper> stopper() override {
    return std::make_shared<SimStopper>(state_, core_);
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<TapCore> core_;
};

}  // namespace

namespace detail {

void State::forward_locked(const std::shared_ptr<Delivery>& d) {
  for (++d->next; d->next < d->chain.size(); ++d->next) {
    auto& tap = d->chain[d->next];
    if (tap->alive && tap->attached) {
      tap->queue.emplace_back(d);
      changed.notify_all();
      return;
    }
  }
  d->promise.set_value(d->outcome);
}

std::shared_future<InputOutcome> State::inject_locked(const InputEvent& event) {
  auto d = std::make_shared<Delivery>();
  d->event = event;
  // Input happens now unless the test says when it happened.
  if (d->event.timestamp == 0 && clock)
    d->event.timestamp = clock->now().time_since_epoch().count();
  d->future = d->promise.get_future().share();
  for (auto it = taps.rbegin(); it != taps.rend(); ++it) {
    const auto& t = *it;
    if (t->alive && t->attached && t->enabled && matches(*t, event)) d->chain.push_back(t);
  }
  if (d->chain.empty()) {
    d->promise.set_value(d->outcome);
  } else {
    d->chain.front()->queue.emplace_back(d);
    changed.notify_all();
  }
  return d->future;
}

}  // namespace detail

std::expected<std::unique_ptr<EventTap>, TapError> SimPlatform::Impl::create_event_tap(
    const TapSpec& spec, TapCallback callback) {
  std::lock_guard lock(state->mu);
  if (state->should_fail(Call::create_event_tap)) return std::unexpected(TapError::refused);
  if (!state->granted[static_cast<std::size_t>(Permission::input_monitoring)])
    return std::unexpected(TapError::refused);
  if (state->refused_location[spec.location == TapLocation::session ? 1 : 0])
    return std::unexpected(TapError::refused);
  auto core = std::make_shared<TapCore>();
  core->spec = spec;
  core->callback = std::move(callback);
  state->taps.push_back(core);
  return std::make_unique<SimTap>(state, std::move(core));
}

std::shared_future<InputOutcome> SimPlatform::inject(const InputEvent& event) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  return s.inject_locked(event);
}

void SimPlatform::script_input(std::vector<InputEvent> events) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.scripted_input.insert(s.scripted_input.end(), events.begin(), events.end());
}

void SimPlatform::disable_taps(EventType notice) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  InputEvent e;
  e.type = notice;
  e.location = s.pointer;
  for (auto& t : s.taps) {
    if (!t->alive || !t->enabled) continue;
    t->enabled = false;
    t->queue.emplace_back(e);
  }
  s.changed.notify_all();
}

std::vector<TapInfo> SimPlatform::tap_infos() const {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  std::vector<TapInfo> out;
  for (const auto& t : s.taps)
    out.push_back(TapInfo{t->spec, t->attached, t->enabled, t->running, t->alive});
  return out;
}

bool SimPlatform::wait_for_running_taps(std::size_t n, std::chrono::milliseconds timeout) {
  auto& s = *impl_->state;
  std::unique_lock lock(s.mu);
  return s.changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(s.taps.begin(), s.taps.end(), [](const auto& t) {
             return t->alive && t->running;
           })) >= n;
  });
}

void SimPlatform::set_posted_input_reaches_taps(bool reaches) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.posted_reach_taps = reaches;
}

void SimPlatform::refuse_tap_location(TapLocation location, bool refused) {
  auto& s = *impl_->state;
  std::lock_guard lock(s.mu);
  s.refused_location[location == TapLocation::session ? 1 : 0] = refused;
}

}  // namespace platform::sim
