// One auto-click run: the click-loop thread, its waits on absolute deadlines, the
// watchdog and the stop requests the loop makes.
//
// Between two clicks the loop sleeps in one absolute wait on the platform clock that the
// run's stop wakes at once: one wake-up per click, whatever the interval.
#include <pthread.h>

#include <chrono>
#include <random>
#include <system_error>

#include "click_controller/inner.h"
#include "logger/events.h"

namespace click_controller {

namespace {

using platform::Duration;
using platform::Instant;
using platform::later;
using platform::millis;

void set_status(RunShared& run, ClickStatus s) {
  run.status.exchange(static_cast<std::uint8_t>(s));
}

void request_stop(const LoopParams& p, SafetyStopReason reason) {
  if (!p.stopper->post({.run_id = p.run_id, .reason = reason, .watchdog_max_ms = std::nullopt}))
    complain("[ClickController] stop request thread failed");
}

// The click point of this tick, or the reason the run must stop (already logged).
std::expected<ClickPoint, SafetyStopReason> tick_point(LoopParams& p) {
  namespace cfg = pavro::config;
  platform::Platform& plat = *p.platform;
  if (p.target.is_none()) {
    const auto pointer = plat.events().pointer_location();
    p.pointer_read = pointer.has_value();
    return pointer_point(pointer, p.point);
  }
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

void click_loop_body(const std::stop_token& stop, LoopParams& p) {
  RunShared& run = *p.shared;
  platform::Clock& clock = p.platform->clock();
  set_status(run, ClickStatus::Running);
  // Whatever the platform sets up for a thread on its first use is done now, not at the
  // first click's deadline.
  p.platform->prepare_thread();
  const Instant start = clock.now();
  Instant deadline = start;
  if (stop.stop_requested()) return;

  std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    if (max_duration_reached(p, start, clock.now())) {
      request_stop(p, SafetyStopReason::DurationExceeded);
      return;
    }
    const Duration interval = millis(strategy::draw_interval_ms(p.runner, rng));
    deadline = later(deadline, interval);

    if (!wait_until_deadline(clock, stop, deadline)) return;
    if (stop.stop_requested()) return;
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

    // At the pointer, the click goes wherever the pointer is by now (the point read above is
    // only the ripple's); when it could not be read, at the fallback point.
    const bool at_pointer = p.target.is_none() && p.pointer_read;
    if (auto clicked = p.adapter->stream_click(point->x, point->y, p.button, at_pointer);
        !clicked) {
      logger::log_error_event("click_adapter", clicked.error().text(), p.run_id, std::nullopt,
                              std::nullopt, point->x, point->y);
      set_status(run, ClickStatus::Error);
      return;
    }
    // Only a point handed over: the ripple is folded with its neighbours and drawn elsewhere.
    if (p.app) p.app->click_ripple({point->x, point->y});
    if (stop.stop_requested()) return;
  }
}

}  // namespace

bool wait_until_deadline(platform::Clock& clock, const std::stop_token& stop, Instant deadline) {
  return clock.wait_until(deadline, stop);
}

void run_click_loop(std::stop_token stop, LoopParams params) {
  pthread_setname_np(pthread_self(), "click-loop");
  try {
    click_loop_body(stop, params);
    // Every click handed over is taken by the system before the run counts as ended.
    params.adapter->settle();
  } catch (...) {
    // Reported by the stop that joins this thread; the status stays as it was.
    params.shared->panicked.store(true);
    return;
  }
  const auto s = params.shared->status.load();
  if (s != static_cast<std::uint8_t>(ClickStatus::Error))
    set_status(*params.shared, ClickStatus::Stopped);
}

// ---------------------------------------------------------------------------------------
// Stop requests and the watchdog

void ClickController::Inner::serve_stop_request(const StopRequest& r) {
  if (!r.watchdog_max_ms) {
    stop_run_if_current(r.run_id, r.reason, [] {});
    return;
  }
  stop_run_if_current(r.run_id, r.reason, [&] {
    logger::log_watchdog_fired(r.run_id, *r.watchdog_max_ms, elapsed_since_start());
  });
}

void ClickController::request_stop_from_worker(std::uint64_t run_id, SafetyStopReason reason) {
  // The run's thread ends anyway; without a helper its handle stays until the next stop.
  if (!inner_->stopper.post({.run_id = run_id, .reason = reason, .watchdog_max_ms = std::nullopt}))
    complain("[ClickController] stop request thread failed");
}

void ClickController::spawn_watchdog(std::uint64_t run_id, std::uint64_t max_ms) {
  Inner& in = *inner_;
  std::lock_guard lock(in.loop_mu);
  if (!in.loop_handle || in.loop_handle->run_id != run_id) return;  // already over
  // The limit counts from now, not from whenever the new thread gets to run.
  const Instant deadline = later(in.platform->clock().now(), millis(max_ms));
  try {
    // Replacing an earlier watchdog of the run stops and joins it.
    in.loop_handle->watchdog = std::jthread([platform = in.platform, stopper = &in.stopper, run_id,
                                             max_ms, deadline](std::stop_token stop) {
      pthread_setname_np(pthread_self(), "click-watchdog");
      // One wait on the run's clock; the run's end wakes it at once.
      if (!platform->clock().watch_until(deadline, stop)) return;
      (void)stopper->post({.run_id = run_id,
                           .reason = SafetyStopReason::DurationExceeded,
                           .watchdog_max_ms = max_ms});
    });
  } catch (const std::system_error& e) {
    // The loop still ends the run at its first tick past the limit.
    complain("[ClickController] watchdog thread failed: " + e.code().message());
  }
}

}  // namespace click_controller
