// Figures of the X11 back end; needs a display (run it under scripts/xvfb-session):
// - capture of a 1920 x 1080 rectangle through MIT-SHM and through XGetImage, and through the
//   platform interface (which also reads the monitor layout);
// - posted clicks per second (button down and up with a round trip each);
// - one read of the on-screen window list (whatever windows the session has);
// - lateness of waits at a 20 ms period for 10 s: absolute deadlines on the monotonic clock
//   (the click loop's way) beside plain relative sleeps, as median, p99, max and total drift.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/x11/capture.h"
#include "platform/x11/x11_platform.h"

namespace {

using namespace std::chrono_literals;

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no DISPLAY: run under scripts/xvfb-session");
  return false;
}

void capture_with(benchmark::State& state, bool shm) {
  if (!have_display(state)) return;
  auto cap = platform::x11::ScreenCapturer::create("");
  if (!cap) {
    state.SkipWithError(cap.error().message.c_str());
    return;
  }
  if (!shm) (*cap)->disable_shm();
  if (shm && (*cap)->method() != platform::x11::ScreenCapturer::Method::shm) {
    state.SkipWithError("the server offers no MIT-SHM");
    return;
  }
  platform::x11::Pixels px;
  for (auto _ : state) {
    auto r = (*cap)->capture({0, 0, 1920, 1080}, px);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(px.data.data());
  }
  state.counters["MB/frame"] = static_cast<double>(px.data.size()) / 1e6;
}

void BM_CaptureShm1080p(benchmark::State& state) { capture_with(state, true); }
void BM_CaptureGetImage1080p(benchmark::State& state) { capture_with(state, false); }

void BM_CaptureRectThroughPlatform1080p(benchmark::State& state) {
  if (!have_display(state)) return;
  auto p = platform::x11::X11Platform::create("");
  if (!p) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  auto& plat = **p;
  const auto main = plat.displays().main_display();
  platform::Image img;
  for (auto _ : state) {
    if (!plat.capture().capture_rect(main, {0, 0, 1920, 1080}, img)) {
      state.SkipWithError("capture failed");
      return;
    }
    benchmark::DoNotOptimize(img.data.data());
  }
}

void BM_PostedClicks(benchmark::State& state) {
  if (!have_display(state)) return;
  auto p = platform::x11::X11Platform::create("");
  if (!p) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  auto& events = (**p).events();
  // The bare desktop near the top-left corner: a left click there does nothing.
  platform::MouseEvent e;
  e.location = {3, 3};
  for (auto _ : state) {
    e.type = platform::EventType::left_mouse_down;
    if (!events.post_mouse_event(e)) {
      state.SkipWithError("post failed");
      return;
    }
    e.type = platform::EventType::left_mouse_up;
    events.post_mouse_event(e);
  }
  state.SetItemsProcessed(state.iterations());  // clicks
}

// The on-screen window list, as a window guard reads it before every click.
void BM_WindowListOnScreen(benchmark::State& state) {
  if (!have_display(state)) return;
  auto p = platform::x11::X11Platform::create("");
  if (!p) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = (**p).windows().window_list(platform::WindowListOption::on_screen_only);
    if (!list) {
      state.SkipWithError("window list failed");
      return;
    }
    n = list->size();
  }
  state.counters["windows"] = static_cast<double>(n);
}

struct Lateness {
  double median_ms = 0, p99_ms = 0, max_ms = 0, drift_ms = 0;
};

Lateness summarise(std::vector<double> late_ms, double drift_ms) {
  std::sort(late_ms.begin(), late_ms.end());
  Lateness l;
  if (late_ms.empty()) return l;
  l.median_ms = late_ms[late_ms.size() / 2];
  l.p99_ms = late_ms[std::min(late_ms.size() - 1, late_ms.size() * 99 / 100)];
  l.max_ms = late_ms.back();
  l.drift_ms = drift_ms;
  return l;
}

void report(benchmark::State& state, const Lateness& l) {
  state.counters["median_late_ms"] = l.median_ms;
  state.counters["p99_late_ms"] = l.p99_ms;
  state.counters["max_late_ms"] = l.max_ms;
  state.counters["drift_ms"] = l.drift_ms;
}

constexpr auto kPeriod = 20ms;
constexpr int kTicks = 500;  // 10 s

// Absolute deadlines: deadline += period, wait until it; lateness = wake - deadline.
void BM_WaitAbsolute20ms(benchmark::State& state) {
  platform::SteadyClock clock;
  for (auto _ : state) {
    std::vector<double> late;
    late.reserve(kTicks);
    const platform::Instant start = clock.now();
    platform::Instant deadline = start;
    platform::Instant woke = start;
    for (int i = 0; i < kTicks; ++i) {
      deadline += kPeriod;
      clock.wait_until(deadline);
      woke = clock.now();
      late.push_back(std::chrono::duration<double, std::milli>(woke - deadline).count());
    }
    const double drift =
        std::chrono::duration<double, std::milli>(woke - (start + kTicks * kPeriod)).count();
    report(state, summarise(std::move(late), drift));
  }
}

// The baseline: sleep for the period after each tick; every tick's lateness adds up.
void BM_WaitRelative20ms(benchmark::State& state) {
  platform::SteadyClock clock;
  for (auto _ : state) {
    std::vector<double> late;
    late.reserve(kTicks);
    const platform::Instant start = clock.now();
    platform::Instant woke = start;
    for (int i = 0; i < kTicks; ++i) {
      const platform::Instant before = clock.now();
      std::this_thread::sleep_for(kPeriod);
      woke = clock.now();
      late.push_back(std::chrono::duration<double, std::milli>(woke - (before + kPeriod)).count());
    }
    const double drift =
        std::chrono::duration<double, std::milli>(woke - (start + kTicks * kPeriod)).count();
    report(state, summarise(std::move(late), drift));
  }
}

}  // namespace

BENCHMARK(BM_CaptureShm1080p)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CaptureGetImage1080p)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CaptureRectThroughPlatform1080p)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PostedClicks)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WindowListOnScreen)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WaitAbsolute20ms)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WaitRelative20ms)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
