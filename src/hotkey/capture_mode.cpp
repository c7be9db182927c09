#include "hotkey/capture_mode.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "hotkey/actions.h"
#include "hotkey/mouse_listener.h"
#include "hotkey/registration.h"
#include "logger/dispatch.h"

namespace hotkey {

namespace {

// Ends capture mode when its time is up or its window is gone. One thread for the process,
// started with the first switch-on; it holds the application only while the mode is on.
struct Guard {
  std::atomic<bool> enabled{false};
  std::mutex mu;
  std::condition_variable changed;
  std::optional<HotkeyContext> ctx;
  std::chrono::steady_clock::time_point deadline{};
  std::chrono::milliseconds limit = kCaptureModeLimit;
  std::chrono::milliseconds poll{250};
  bool started = false;
};

Guard& guard() {
  static Guard* g = new Guard;
  return *g;
}

void end_capture_mode(std::unique_lock<std::mutex>& lock, std::string_view why) {
  auto& g = guard();
  g.enabled.store(false);
  g.ctx.reset();
  lock.unlock();
  logger::log_event(
      logger::Level::Info, "pavro::hotkey", "hotkey capture mode ended",
      {logger::Field("event", "hotkey_capture_mode_ended"), logger::Field("reason", why)});
  lock.lock();
}

void guard_loop() {
  auto& g = guard();
  std::unique_lock lock(g.mu);
  for (;;) {
    if (!g.ctx) {
      g.changed.wait(lock, [&] { return g.ctx.has_value(); });
      continue;
    }
    g.changed.wait_for(lock, g.poll);
    if (!g.ctx) continue;
    if (std::chrono::steady_clock::now() >= g.deadline) {
      end_capture_mode(lock, "time_limit");
      continue;
    }
    auto app = g.ctx->app;
    lock.unlock();
    const bool window_exists = app->get_window(kMainWindowLabel) != nullptr;
    lock.lock();
    if (!window_exists && g.ctx) end_capture_mode(lock, "window_closed");
  }
}

}  // namespace

bool capture_mode_enabled() { return guard().enabled.load(); }

void set_hotkey_capture_mode(const HotkeyContext& ctx, bool enabled) {
  auto& g = guard();
  {
    std::lock_guard lock(g.mu);
    g.enabled.exchange(enabled);
    if (enabled) {
      g.ctx = ctx;
      g.deadline = std::chrono::steady_clock::now() + g.limit;
      if (!g.started) {
        g.started = true;
        std::thread(guard_loop).detach();
      }
    } else {
      g.ctx.reset();
    }
  }
  g.changed.notify_all();
  if (!enabled) return;
  if (auto started = ensure_mouse_listener_started(ctx); !started)
    emit_hotkey_register_failed(*ctx.app, "MOUSE_HOTKEY_CAPTURE", started.error());
}

namespace testing {

void set_capture_mode_timing(std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  auto& g = guard();
  {
    std::lock_guard lock(g.mu);
    g.limit = limit;
    g.poll = poll;
  }
  g.changed.notify_all();
}

}  // namespace testing

}  // namespace hotkey
