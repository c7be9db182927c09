// One auto-click run: the click-loop thread, its waits on absolute deadlines, the
// watchdog and the stop requests the loop makes.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <random>
#include <system_error>

#include "click_controller/inner.h"
#include "logger/events.h"

namespace click_controller {

namespace {

using namespace std::chrono_literals;
using platform::Duration;
using platform::Instant;

constexpr Duration kSpin = 1ms;        // the last stretch before a deadline is polled
constexpr Duration kMaxSleep = 5ms;    // longest sleep between two looks at the stop signals
constexpr auto kWatchdogSlice = 50ms;  // how often a watchdog looks at the clock again

// `ms` milliseconds, saturating at the largest duration.
Duration millis(std::uint64_t ms) {
  constexpr auto kMaxMs =
      static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max() / 1'000'000);
  return ms >= kMaxMs ? Duration::max() : Duration{static_cast<Duration::rep>(ms) * 1'000'000};
}

// t + d for d >= 0, saturating at the latest instant.
Instant later(Instant t, Duration d) { return d > Instant::max() - t ? Instant::max() : t + d; }

void set_status(RunShared& run, ClickStatus s) {
  run.status.exchange(static_cast<std::uint8_t>(s));
}

void emit_click_fx(framework::AppHandle& app, ClickPoint p) {
  (void)app.emit("click_fx",
                 ClickFxPayload::at(p.x, p.y).to_json());  // a failure to send changes nothing
}

void request_stop(const LoopParams& p, SafetyStopReason reason) {
  if (auto inner = p.controller.lock()) inner->handle().request_stop_from_worker(p.run_id, reason);
}

// The click point of this tick, or the reason the run must stop (already logged).
std::expected<ClickPoint, SafetyStopReason> tick_point(const LoopParams& p) {
  namespace cfg = pavro::config;
  platform::Platform& plat = *p.platform;
  if (p.target.is_none()) return pointer_point(plat.events().pointer_location(), p.point);
  const auto* wr = std::get_if<cfg::WindowRelative>(&p.target);
  if (!wr) return p.point;
  const std::string json = guard_json(wr->window);
  const auto fail = [&](std::string_view text,
                        SafetyStopReason reason) -> std::unexpected<SafetyStopReason> {
    logger::log_window_guard_error(text, p.run_id, json);
    return std::unexpected(reason);
  };
  auto placed = place_window_point(plat, wr->window, wr->rel_x, wr->rel_y);
  if (placed && screen::point_on_display(plat, placed->point.x, placed->point.y))
    return placed->point;
  if (placed)  // the window moved so that the point is off every display
    return fail(kOutsideWindowText, SafetyStopReason::WindowTargetOutOfBounds);
  if (const auto e = placed.error().guard)
    return fail(guard_error_text(*e), guard_error_reason(*e));
  return fail(kOutsideWindowText, SafetyStopReason::WindowTargetOutOfBounds);
}

bool max_duration_reached(const LoopParams& p, Instant start, Instant now) {
  return p.max_duration_ms && platform::whole_millis(now - start) >= *p.max_duration_ms;
}

void click_loop_body(LoopParams& p) {
  RunShared& run = *p.shared;
  platform::Clock& clock = p.platform->clock();
  set_status(run, ClickStatus::Running);
  // Whatever the platform sets up for a thread on its first use is done now, not at the
  // first click's deadline.
  p.platform->prepare_thread();
  const Instant start = clock.now();
  Instant deadline = start;
  if (run.stop_flag.load()) return;

  std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    if (max_duration_reached(p, start, clock.now())) {
      request_stop(p, SafetyStopReason::DurationExceeded);
      return;
    }
    const Duration interval = millis(strategy::draw_interval_ms(p.runner, rng));
    deadline = later(deadline, interval);

    if (!wait_until_deadline(clock, run, deadline)) return;
    if (run.stop_flag.load()) return;
    const Instant woke = clock.now();
    // The limit may fall between two clicks; no click is made at or past it.
    if (max_duration_reached(p, start, woke)) {
      request_stop(p, SafetyStopReason::DurationExceeded);
      return;
    }
    // More than one interval late (the process was suspended, the machine slept, a click
    // took long): this click is the one that was due, and the schedule goes on from now
    // instead of firing every missed click at once.
    if (woke - deadline > interval) deadline = woke;

    if (p.window) {
      if (auto ok = p.guard->validate_for_runtime(*p.window); !ok) {
        logger::log_window_guard_error(guard_error_text(ok.error()), p.run_id,
                                       guard_json(*p.window));
        request_stop(p, guard_error_reason(ok.error()));
        return;
      }
    }
    auto point = tick_point(p);
    if (!point) {
      request_stop(p, point.error());
      return;
    }

    if (auto clicked = p.adapter->click(point->x, point->y, p.button); !clicked) {
      logger::log_error_event("click_adapter", clicked.error().text(), p.run_id, std::nullopt,
                              std::nullopt, point->x, point->y);
      set_status(run, ClickStatus::Error);
      return;
    }
    if (p.app) emit_click_fx(*p.app, *point);
    if (run.stop_flag.load()) return;
  }
}

}  // namespace

ClickFxPayload ClickFxPayload::at(std::int32_t x, std::int32_t y) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return {x, y, ms < 0 ? 0 : static_cast<std::uint64_t>(ms)};
}

framework::Json ClickFxPayload::to_json() const {
  framework::Json payload = framework::Json::object();
  payload["x"] = x;
  payload["y"] = y;
  payload["ts"] = ts;
  return payload;
}

bool wait_until_deadline(platform::Clock& clock, const RunShared& run, Instant deadline) {
  while (!run.stop_flag.load()) {
    const Instant now = clock.now();
    if (now >= deadline) return true;
    if (run.stop_message.load()) return false;
    const Duration remaining = deadline - now;
    if (remaining <= kSpin) {
      clock.yield();
      continue;
    }
    const Duration sleep = std::min(remaining - kSpin, kMaxSleep);
    clock.wait_until(now + sleep);
  }
  return false;
}

void run_click_loop(LoopParams params) {
  pthread_setname_np(pthread_self(), "click-loop");
  try {
    click_loop_body(params);
  } catch (...) {
    // Reported by the stop that joins this thread; the status stays as it was.
    params.shared->panicked.store(true);
    return;
  }
  const auto s = params.shared->status.load();
  if (s != static_cast<std::uint8_t>(ClickStatus::Error))
    set_status(*params.shared, ClickStatus::Stopped);
}

void ClickController::request_stop_from_worker(std::uint64_t run_id, SafetyStopReason reason) {
  try {
    std::thread([inner = inner_, run_id, reason] {
      inner->stop_run_if_current(run_id, reason, [] {});
    }).detach();
  } catch (const std::system_error& e) {
    // The run's thread ends anyway; its handle stays until the next stop.
    complain("[ClickController] stop request thread failed: " + e.code().message());
  }
}

void ClickController::spawn_watchdog(std::uint64_t run_id, std::uint64_t max_ms) {
  std::stop_token token;
  {
    std::lock_guard lock(inner_->loop_mu);
    if (!inner_->loop_handle || inner_->loop_handle->run_id != run_id) return;  // already over
    token = inner_->loop_handle->shared->watchdog_stop.get_token();
  }
  // The limit counts from now, not from whenever the new thread gets to run.
  const Instant deadline = later(inner_->platform->clock().now(), millis(max_ms));
  try {
    std::thread([inner = inner_, run_id, max_ms, token, deadline] {
      pthread_setname_np(pthread_self(), "click-watchdog");
      platform::Clock& clock = inner->platform->clock();
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // Slices in real time, so a clock that is not the system's (a test's) is followed too;
      // the run's end wakes the wait at once.
      for (;;) {
        if (token.stop_requested()) return;
        const Instant now = clock.now();
        if (now >= deadline) break;
        const auto slice = std::min<Duration>(deadline - now, kWatchdogSlice);
        cv.wait_for(lock, token, slice, [] { return false; });
      }
      inner->stop_run_if_current(run_id, SafetyStopReason::DurationExceeded, [&] {
        logger::log_watchdog_fired(run_id, max_ms, inner->elapsed_since_start());
      });
    }).detach();
  } catch (const std::system_error& e) {
    // The loop still ends the run at its first tick past the limit.
    complain("[ClickController] watchdog thread failed: " + e.code().message());
  }
}

}  // namespace click_controller
