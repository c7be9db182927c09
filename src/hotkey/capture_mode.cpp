#include "hotkey/capture_mode.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "hotkey/actions.h"
#include "hotkey/service.h"
#include "logger/dispatch.h"

namespace hotkey {

// Ends capture mode when its time is up or its window is gone. Each switch-on starts a
// watch of its own, which the next switch stops and waits for; it holds the application only
// while the mode is on.
struct CaptureMode::State {
  explicit State(HotkeyService& s) : service(s) {}
  HotkeyService& service;
  std::atomic<bool> enabled{false};
  std::mutex mu;
  std::condition_variable_any changed;
  std::optional<HotkeyContext> ctx;
  std::chrono::steady_clock::time_point deadline{};
  std::chrono::milliseconds limit = kCaptureModeLimit;
  std::chrono::milliseconds poll{250};
  std::uint64_t generation = 0;  // moves on with every change the watch must see
  bool stopped = false;
  std::jthread watch;
};

namespace {

void end_capture_mode(CaptureMode::State& g, std::unique_lock<std::mutex>& lock,
                      std::string_view why) {
  g.enabled.store(false);
  g.ctx.reset();
  lock.unlock();
  // The buttons only capturing needed go back to other programs.
  g.service.mouse_listener().refresh_claims();
  logger::log_event(
      logger::Level::Info, "pavro::hotkey", "hotkey capture mode ended",
      {logger::Field("event", "hotkey_capture_mode_ended"), logger::Field("reason", why)});
  lock.lock();
}

void guard_loop(CaptureMode::State& g, std::stop_token stop) {
  std::unique_lock lock(g.mu);
  while (g.ctx && !stop.stop_requested()) {
    // The deadline is waited for as such; the window is looked for every `poll`, as nothing
    // tells when it closes.
    const auto seen = g.generation;
    const auto wake = std::min(g.deadline, std::chrono::steady_clock::now() + g.poll);
    if (g.changed.wait_until(lock, stop, wake, [&] { return g.generation != seen; })) continue;
    if (stop.stop_requested() || !g.ctx) break;
    if (std::chrono::steady_clock::now() >= g.deadline) {
      end_capture_mode(g, lock, "time_limit");
      break;
    }
    auto app = g.ctx->app;
    lock.unlock();
    const bool window_exists = app->get_window(kMainWindowLabel) != nullptr;
    lock.lock();
    if (stop.stop_requested()) break;
    if (!window_exists && g.ctx) {
      end_capture_mode(g, lock, "window_closed");
      break;
    }
  }
}

}  // namespace

CaptureMode::CaptureMode(HotkeyService& service, std::chrono::milliseconds limit,
                         std::chrono::milliseconds poll)
    : state_(std::make_unique<State>(service)) {
  state_->limit = limit;
  state_->poll = poll;
}

CaptureMode::~CaptureMode() { stop(); }

bool CaptureMode::enabled() const { return state_->enabled.load(); }

void CaptureMode::set(const HotkeyContext& ctx, bool enabled) {
  auto& g = *state_;
  std::jthread previous;
  {
    std::lock_guard lock(g.mu);
    if (g.stopped) return;
    g.enabled.exchange(enabled);
    // Stopped under the lock: the previous watch can no longer end the new mode.
    g.watch.request_stop();
    previous = std::move(g.watch);
    ++g.generation;
    if (enabled) {
      g.ctx = ctx;
      g.deadline = std::chrono::steady_clock::now() + g.limit;
      g.watch = std::jthread([&g](std::stop_token stop) { guard_loop(g, stop); });
    } else {
      g.ctx.reset();
    }
  }
  previous = {};  // waits for it
  g.changed.notify_all();
  if (enabled) {
    if (auto started = g.service.mouse_listener().ensure_started(ctx); !started)
      g.service.emit_hotkey_register_failed(*ctx.app, "MOUSE_HOTKEY_CAPTURE", started.error());
  }
  // Capturing claims every button; once it ends, only what the bindings need stays claimed.
  g.service.mouse_listener().refresh_claims();
}

void CaptureMode::set_timing(std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  auto& g = *state_;
  {
    std::lock_guard lock(g.mu);
    g.limit = limit;
    g.poll = poll;
    ++g.generation;
  }
  g.changed.notify_all();
}

void CaptureMode::stop() {
  auto& g = *state_;
  std::jthread watch;
  {
    std::lock_guard lock(g.mu);
    g.stopped = true;
    g.enabled.store(false);
    g.ctx.reset();
    g.watch.request_stop();
    watch = std::move(g.watch);
    ++g.generation;
  }
  g.changed.notify_all();
  watch = {};  // waits for it
}

}  // namespace hotkey
