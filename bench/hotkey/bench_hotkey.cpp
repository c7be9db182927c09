// Hotkey latency figures; prints them and asserts nothing.
//
//   scripts/xvfb-session build/release/bench/hotkey/bench_hotkey [presses]
//
// 1. (display) F8 posted through XTest to the "hotkey-apply-and-toggle" event: the key grab,
//    the facility's thread, the hotkey's queue and the action.
// 2. (display) A press of the bound right button posted through XTest to the same event: the
//    RECORD stream and the synchronous button grab, the tap callback, the worker and the
//    action.
// 3. The same two paths on the simulated desktop (no server): the module's own share.
// 4. The tap callback's share of a bound press on the simulated desktop: inject to the
//    verdict.
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.h"
#include "hotkey/service.h"
#include "platform/keycodes.h"
#include "platform/sim/sim_platform.h"
#include "platform/x11/x11_platform.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts one event and wakes whoever waits for it.
class EventWaiter {
 public:
  EventWaiter(framework::AppHandle& app, std::string event) {
    (void)app.listen_any(event, [this](std::string_view, const framework::Json&) {
      {
        std::lock_guard lock(mu_);
        ++count_;
        at_ = Clock::now();
      }
      cv_.notify_all();
    });
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  // The time the n-th event arrived; none after 2 s.
  std::optional<Clock::time_point> wait(std::size_t n) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 2s, [&] { return count_ >= n; })) return std::nullopt;
    return at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
  Clock::time_point at_{};
};

void report(const char* name, std::vector<double> ms, std::size_t lost) {
  if (ms.empty()) {
    std::printf("%-44s no samples (%zu lost)\n", name, lost);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("%-44s n=%zu median=%.3f ms p99=%.3f ms max=%.3f ms lost=%zu (target p99 < 5 ms)\n",
              name, ms.size(), at(0.5), at(0.99), ms.back(), lost);
}

struct App {
  testsupport::TempDir temp{"pavro-bench-hotkey"};
  std::filesystem::path dir = temp.path();
  std::shared_ptr<framework::fake::FakeApp> app;
  std::optional<hotkey::HotkeyContext> ctx;
  hotkey::HotkeyService service;

  explicit App(std::shared_ptr<platform::Platform> plat) {
    app = std::make_shared<framework::fake::FakeApp>(dir);
    app->add_window("new");
    click_controller::ClickController controller(dir / "config.json", pavro::config::AppConfig{},
                                                 click_controller::Environment{.platform = plat});
    ctx.emplace(hotkey::HotkeyContext{app, controller, recording::RecorderManager{}});
  }
  ~App() {
    service.stop();
    (void)app->global_shortcuts().unregister_all();  // their handlers hold the application
    ctx.reset();
  }
};

// Runs `presses` rounds of `fire` and measures each to the n-th event.
void measure(const char* name, EventWaiter& waiter, int presses, const std::function<void()>& press,
             const std::function<void()>& release) {
  std::vector<double> ms;
  std::size_t lost = 0;
  for (int i = 0; i < presses; ++i) {
    const std::size_t want = waiter.count() + 1;
    const auto t0 = Clock::now();
    press();
    auto at = waiter.wait(want);
    release();
    if (at)
      ms.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
    else
      ++lost;
    std::this_thread::sleep_for(2ms);
  }
  report(name, std::move(ms), lost);
}

void display_figures(int presses) {
  auto created = platform::x11::X11Platform::create("");
  if (!created) {
    std::printf("display figures skipped: %s\n", created.error().c_str());
    return;
  }
  std::shared_ptr<platform::x11::X11Platform> x11(std::move(*created));
  platform::ScopedPlatform scope(x11);
  App a(x11);
  auto facility = std::make_shared<framework::PlatformGlobalShortcuts>(x11->hotkeys());
  a.app->set_global_shortcuts(facility);
  EventWaiter waiter(*a.app, "hotkey-apply-and-toggle");
  auto errors = a.service.register_hotkeys_with_config(*a.ctx, {"F8", "CTRL+F8", "F9", "F2"});
  for (const auto& e : errors) std::printf("registration failed: %s\n", e.reason.c_str());

  auto& events = x11->events();
  auto key = [&](bool down) {
    (void)events.post_key_event(platform::KeyEvent{platform::keycode::f8, down, {}, {}});
  };
  measure(
      "key F8 -> action (X11)", waiter, presses, [&] { key(true); }, [&] { key(false); });

  facility->unregister_all();
  errors = a.service.register_hotkeys_with_config(*a.ctx, {"MOUSE_RIGHT", "CTRL+F8", "F9", "F2"});
  for (const auto& e : errors) std::printf("registration failed: %s\n", e.reason.c_str());
  // The tap takes its button grabs as its loop starts, just after the listener reports that
  // it runs: give it that moment, so the first press is not measured against a missing grab.
  std::this_thread::sleep_for(200ms);
  platform::MouseEvent m;
  m.location = {5, 5};
  m.button = platform::mouse_button::right;
  measure(
      "bound right button -> action (X11)", waiter, presses,
      [&] {
        m.type = platform::EventType::right_mouse_down;
        (void)events.post_mouse_event(m);
      },
      [&] {
        m.type = platform::EventType::right_mouse_up;
        (void)events.post_mouse_event(m);
      });
  facility->unregister_all();
}

void memory_figures(int presses) {
  auto sim = std::make_shared<platform::sim::SimPlatform>();
  platform::ScopedPlatform scope(sim);
  App a(sim);
  EventWaiter waiter(*a.app, "hotkey-apply-and-toggle");
  (void)a.service.register_hotkeys_with_config(*a.ctx, {"F8", "CTRL+F8", "F9", "F2"});
  auto& keys = a.app->shortcuts();
  measure(
      "key F8 -> action (in memory)", waiter, presses, [&] { keys.press("F8"); },
      [&] { keys.release("F8"); });

  keys.unregister_all();
  (void)a.service.register_hotkeys_with_config(*a.ctx, {"MOUSE_RIGHT", "CTRL+F8", "F9", "F2"});
  platform::InputEvent e;
  e.type = platform::EventType::right_mouse_down;
  measure(
      "bound right button -> action (in memory)", waiter, presses,
      [&] {
        e.type = platform::EventType::right_mouse_down;
        sim->inject(e).wait();
      },
      [&] {
        e.type = platform::EventType::right_mouse_up;
        sim->inject(e).wait();
      });

  // The verdict alone: a press nothing is bound to, through the tap callback.
  std::vector<double> ms;
  for (int i = 0; i < presses * 10; ++i) {
    e.type = platform::EventType::other_mouse_down;
    e.button_number = 2;
    const auto t0 = Clock::now();
    sim->inject(e).wait();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    e.type = platform::EventType::other_mouse_up;
    sim->inject(e).wait();
  }
  report("press -> tap verdict (in memory)", std::move(ms), 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  if (std::getenv("DISPLAY"))
    display_figures(presses);
  else
    std::printf("display figures skipped: no DISPLAY (run under scripts/xvfb-session)\n");
  memory_figures(presses);
  return 0;
}
