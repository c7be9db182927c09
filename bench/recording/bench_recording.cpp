// Recording and replay figures on the simulated desktop with the real monotonic clock:
// - the hook callback's own cost, and a sustained stream of pointer moves at 1,000 events/s
//   through a real recording (events kept against events sent, delivery latency);
// - resident memory while a long recording grows (bytes per kept event, growth per 100k);
// - replay timing: lateness of each replayed event against its recorded time, and how soon
//   a stop ends a replay that is waiting.
// PAVRO_BENCH_SECONDS shortens the sustained run (default 60 s); PAVRO_BENCH_EVENTS the
// memory run (default 600,000 events: ten minutes at 1,000 events/s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.h"
#include "platform/sim/sim_platform.h"
#include "recording/hook.h"
#include "recording/recorder_manager.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using recording::Json;
using Clock = std::chrono::steady_clock;

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

double rss_mb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Desk {
  testsupport::TempDir temp{"pavro-bench-rec"};
  std::filesystem::path dir = temp.path();
  std::shared_ptr<platform::sim::SimPlatform> sim =
      std::make_shared<platform::sim::SimPlatform>(std::make_shared<platform::SteadyClock>());
  framework::fake::FakeApp app{dir};
  Desk() {
    if (dir.empty()) std::abort();
    sim->add_window({.number = 7, .pid = 4242, .owner = "Editor", .frame = {0, 0, 1920, 1080}});
  }
  // A recorder environment over this desk's simulated platform.
  recording::RecorderEnvironment environment() const {
    recording::RecorderEnvironment env;
    env.platform = sim;
    return env;
  }
};

platform::InputEvent move_event(int i) {
  platform::InputEvent e;
  e.type = platform::EventType::mouse_moved;
  e.location = {100.0 + i % 500, 100.0 + i % 300};
  e.delta_x = 1;
  e.delta_y = 1;
  e.target_pid = 4242;
  return e;
}

// The callback body: one tap event into one hook message on the channel.
void BM_HookCallback(benchmark::State& state) {
  auto [tx, rx] = recording::HookChannel::make();
  std::jthread drain([rx = std::move(rx)]() mutable {
    while (rx.recv()) {
    }
  });
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    if (auto m = recording::hook_message_from_event(move_event(i++), 1, 5)) tx.send(std::move(*m));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  tx.reset();
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_HookCallback)->Iterations(200000);

// Pointer moves at 1,000 events/s through a real recording.
void BM_SustainedMoves(benchmark::State& state) {
  const auto seconds = env_or("PAVRO_BENCH_SECONDS", 60);
  for (auto _ : state) {
    Desk d;
    recording::RecorderManager m(d.environment());
    if (!m.start_recording_macos(d.app, {})) std::abort();
    const std::uint64_t n = seconds * 1000;
    std::vector<double> deliver_us;
    deliver_us.reserve(n);
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < n; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000));
      const auto t = Clock::now();
      d.sim->inject(move_event(static_cast<int>(i))).wait();
      deliver_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    auto r = m.stop_recording_with_reason(d.app, "completed", "user_stop", std::nullopt, {});
    state.counters["sent"] = static_cast<double>(n);
    state.counters["kept"] = r ? static_cast<double>(r->events_count) : 0;
    state.counters["dropped"] = r ? static_cast<double>(n - r->events_count) : -1;
    state.counters["tap_p50_us"] = percentile(deliver_us, 0.5);
    state.counters["tap_p99_us"] = percentile(deliver_us, 0.99);
  }
}
BENCHMARK(BM_SustainedMoves)->Iterations(1)->Unit(benchmark::kSecond);

// Resident memory while a recording grows.
void BM_RecordingMemory(benchmark::State& state) {
  const auto n = env_or("PAVRO_BENCH_EVENTS", 600000);
  for (auto _ : state) {
    Desk d;
    recording::RecorderManager m(d.environment());
    if (!m.start_recording_macos(d.app, {})) std::abort();
    const double before = rss_mb();
    std::vector<double> per_100k;
    double last = before;
    for (std::uint64_t i = 1; i <= n; ++i) {
      d.sim->inject(move_event(static_cast<int>(i))).wait();
      if (i % 100000 == 0) {
        const double now = rss_mb();
        per_100k.push_back(now - last);
        last = now;
      }
    }
    auto r = m.stop_recording_with_reason(d.app, "completed", "user_stop", std::nullopt, {});
    const double peak = rss_mb();
    state.counters["events_kept"] = r ? static_cast<double>(r->events_count) : 0;
    state.counters["rss_growth_mb"] = peak - before;
    state.counters["bytes_per_event"] = (peak - before) * 1048576.0 / static_cast<double>(n);
    if (!per_100k.empty()) {
      state.counters["mb_per_100k_min"] = *std::min_element(per_100k.begin(), per_100k.end());
      state.counters["mb_per_100k_max"] = *std::max_element(per_100k.begin(), per_100k.end());
    }
  }
}
BENCHMARK(BM_RecordingMemory)->Iterations(1)->Unit(benchmark::kSecond);

recording::RecordedEvent key_event(bool down, std::uint64_t ms) {
  recording::RecordedEvent e{down ? "key.down" : "key.up", "t", ms};
  e.code = "KeyA";
  e.key = "a";
  return e;
}

// 500 events 10 ms apart, posted to the simulated desktop at absolute deadlines on the
// monotonic clock; each post is stamped with that clock.
void BM_ReplayTiming(benchmark::State& state) {
  for (auto _ : state) {
    Desk d;
    recording::RecorderManager m(d.environment());
    recording::RecordingReplayRequest req{
        .session_id = "bench", .replay_mode = "fixed", .replay_count = 1};
    for (int i = 0; i < 500; ++i) req.events.push_back(key_event(i % 2 == 0, i * 10ull));
    if (!m.start_replay(d.app, req)) std::abort();
    while (m.is_busy()) std::this_thread::sleep_for(1ms);
    // The first event (timeMs 0) anchors the schedule; posts beyond 500 are the release of a
    // key still held at the end.
    const auto posted = d.sim->posted();
    std::vector<double> late_ms;
    for (std::size_t i = 1; i < std::min<std::size_t>(posted.size(), 500); ++i) {
      const auto due = posted[0].at + std::chrono::milliseconds(i * 10);
      late_ms.push_back(std::chrono::duration<double, std::milli>(posted[i].at - due).count());
    }
    state.counters["events"] = static_cast<double>(late_ms.size() + 1);
    state.counters["late_p50_ms"] = percentile(late_ms, 0.5);
    state.counters["late_p99_ms"] = percentile(late_ms, 0.99);
    state.counters["late_max_ms"] = percentile(late_ms, 1.0);
    state.counters["drift_last_ms"] = late_ms.empty() ? 0 : late_ms.back();
  }
}
BENCHMARK(BM_ReplayTiming)->Iterations(1)->Unit(benchmark::kSecond);

// A stop during a 10 s wait: time from the stop to the recorder being idle again.
void BM_ReplayStopDuringWait(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    Desk d;
    recording::RecorderManager m(d.environment());
    recording::RecordingReplayRequest req{
        .session_id = "bench", .replay_mode = "fixed", .replay_count = 1};
    req.events = {key_event(true, 0), key_event(false, 10000)};
    if (!m.start_replay(d.app, req)) std::abort();
    std::this_thread::sleep_for(300ms);
    const auto t = Clock::now();
    (void)m.stop_replay();
    while (m.is_busy()) std::this_thread::sleep_for(100us);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  state.counters["stop_ms_p50"] = percentile(ms, 0.5);
  state.counters["stop_ms_max"] = percentile(ms, 1.0);
}
BENCHMARK(BM_ReplayStopDuringWait)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
