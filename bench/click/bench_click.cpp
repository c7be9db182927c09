// Figures of the click loop; prints them and asserts nothing.
//
//   scripts/xvfb-session build/release/bench/click/bench_click [seconds]
//
// 1. (display) A run at 20 ms for `seconds` (default 10) clicking the test target window:
//    lateness of each click against its deadline (start + k * 20 ms) and the total drift,
//    beside a loop that sleeps 20 ms between clicks; then a run at 1 s. Beside each run's
//    lateness, what it costs while it clicks: CPU of the whole process and of the click-loop
//    thread in milliseconds per second (10 ms/s = 1% of a core) and the loop thread's
//    wake-ups (context switches) per second.
// 2. The same two runs without a display (simulated desktop on the system clock, clicks
//    that post nothing): the loop's own cost, with nothing else in the process.
// 3. The time from stop() to its return, which includes the loop's end (real clock).
// 4. The controller's own cost per tick without the wait (simulated desktop whose clock
//    jumps to every deadline, clicks that post nothing).
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "click_controller/click_controller.h"
#include "platform/backends.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using click_controller::ClickController;
using click_controller::Environment;
namespace cfg = pavro::config;
using platform::Duration;
using platform::Instant;

double ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A platform that is `inner` except for its clock.
class WithClock final : public platform::Platform {
 public:
  WithClock(std::shared_ptr<platform::Platform> inner, std::shared_ptr<platform::Clock> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}
  std::string_view name() const override { return inner_->name(); }
  platform::CapabilityReport capabilities() override { return inner_->capabilities(); }
  platform::EventPoster& events() override { return inner_->events(); }
  platform::Displays& displays() override { return inner_->displays(); }
  platform::WindowList& windows() override { return inner_->windows(); }
  platform::Activation& activation() override { return inner_->activation(); }
  platform::ScreenCapture& capture() override { return inner_->capture(); }
  platform::EventTaps& taps() override { return inner_->taps(); }
  platform::Permissions& permissions() override { return inner_->permissions(); }
  platform::Clock& clock() override { return *clock_; }
  platform::SystemTools& tools() override { return inner_->tools(); }

 private:
  std::shared_ptr<platform::Platform> inner_;
  std::shared_ptr<platform::Clock> clock_;
};

// The system clock that remembers the first time a thread other than `owner` read it: the
// click loop's start, which its deadlines count from.
class StartRecordingClock final : public platform::Clock {
 public:
  explicit StartRecordingClock(std::thread::id owner) : owner_(owner) {}
  Instant now() override {
    const Instant t = real_.now();
    if (std::this_thread::get_id() != owner_) {
      std::lock_guard lock(mu_);
      if (!start_) start_ = t;
    }
    return t;
  }
  void wait_until(Instant deadline) override { real_.wait_until(deadline); }
  bool wait_until(Instant deadline, std::stop_token stop) override {
    return real_.wait_until(deadline, std::move(stop));
  }
  void yield() override { real_.yield(); }
  std::optional<Instant> start() {
    std::lock_guard lock(mu_);
    return start_;
  }

 private:
  platform::SteadyClock real_;
  std::thread::id owner_;
  std::mutex mu_;
  std::optional<Instant> start_;
};

// Clicks through `real` (or not at all) and records when each click began.
class TimingAdapter final : public click_engine::ClickAdapter {
 public:
  explicit TimingAdapter(std::shared_ptr<platform::Platform> real) : real_(std::move(real)) {}
  click_engine::ClickResult click(std::int32_t x, std::int32_t y,
                                  click_engine::ClickButton b) override {
    const Instant t = clock_.now();
    {
      std::lock_guard lock(mu_);
      times_.push_back(t);
    }
    count_.fetch_add(1);
    if (real_) return click_engine::platform::click(*real_, x, y, b);
    return {};
  }
  std::vector<Instant> times() {
    std::lock_guard lock(mu_);
    return times_;
  }
  std::size_t count() const { return count_.load(); }

 private:
  std::shared_ptr<platform::Platform> real_;
  platform::SteadyClock clock_;
  std::mutex mu_;
  std::vector<Instant> times_;
  std::atomic<std::size_t> count_{0};
};

struct Lateness {
  double median_ms = 0, p99_ms = 0, max_ms = 0, drift_ms = 0;
  std::size_t clicks = 0;
};

// Lateness of click k (from 1) against start + k * period.
Lateness lateness(const std::vector<Instant>& times, Instant start, Duration period) {
  Lateness out;
  out.clicks = times.size();
  if (times.empty()) return out;
  std::vector<double> late;
  for (std::size_t k = 0; k < times.size(); ++k)
    late.push_back(ms(times[k] - (start + period * (k + 1))));
  out.drift_ms = late.back() - late.front();
  std::vector<double> sorted = late;
  std::sort(sorted.begin(), sorted.end());
  out.median_ms = sorted[sorted.size() / 2];
  out.p99_ms = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  out.max_ms = sorted.back();
  return out;
}

void print(const char* what, const Lateness& l) {
  std::printf(
      "%-34s clicks=%-5zu median_late_ms=%.3f p99_late_ms=%.3f max_late_ms=%.3f drift_ms=%.3f\n",
      what, l.clicks, l.median_ms, l.p99_ms, l.max_ms, l.drift_ms);
}

cfg::AppConfig settings_for(std::uint64_t interval_ms, cfg::TargetSpec target) {
  cfg::AppConfig s{};
  s.behavior.strategy = {"fixed_interval", {{"intervalMs", interval_ms}}};
  s.behavior.max_duration_ms.reset();
  s.behavior.mode_state =
      cfg::ModeState{.static_lock = cfg::ModeStateStaticLock{std::move(target)}};
  return s;
}

const std::filesystem::path& scratch() {
  static const testsupport::TempDir dir("pavro-bench-click");
  return dir.path();
}

// The test target window, running until the object goes away.
class TargetWindow {
 public:
  TargetWindow() {
    std::vector<std::string> args{PAVRO_X11_TARGET,  "--title", "Pavro Bench Target", "--geometry",
                                  "400x300+200+150", "--log",   "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, PAVRO_X11_TARGET, nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~TargetWindow() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// CPU time and context switches of the process and of one of its threads, at one moment.
struct CpuSample {
  std::chrono::steady_clock::time_point at;
  double process_cpu_ms = 0;   // user + system, every thread
  double thread_cpu_ms = 0;    // time the thread ran
  double thread_switches = 0;  // voluntary + involuntary: each one a sleep or a preemption
};

// The id of this process's thread named `name`, if there is one.
std::optional<std::string> thread_id_named(const std::string& name) {
  std::optional<std::string> found;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string line;
      std::getline(comm, line);
      if (line == name) found = e->d_name;
    }
    closedir(d);
  }
  return found;
}

CpuSample sample(const std::optional<std::string>& tid) {
  CpuSample s;
  s.at = std::chrono::steady_clock::now();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const auto tv_ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  s.process_cpu_ms = tv_ms(ru.ru_utime) + tv_ms(ru.ru_stime);
  if (!tid) return s;
  const std::string dir = "/proc/self/task/" + *tid;
  std::ifstream schedstat(dir + "/schedstat");  // ns on the CPU, ns waiting, time slices
  double run_ns = 0;
  schedstat >> run_ns;
  s.thread_cpu_ms = run_ns / 1e6;
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      std::istringstream in(line.substr(line.find(':') + 1));
      double n = 0;
      in >> n;
      s.thread_switches += n;
    }
  }
  return s;
}

void print_cost(const char* what, const CpuSample& a, const CpuSample& b) {
  const double secs = std::chrono::duration<double>(b.at - a.at).count();
  std::printf(
      "%-34s seconds=%-5.1f process_cpu_ms_per_s=%.3f loop_cpu_ms_per_s=%.3f "
      "loop_wakeups_per_s=%.1f\n",
      what, secs, (b.process_cpu_ms - a.process_cpu_ms) / secs,
      (b.thread_cpu_ms - a.thread_cpu_ms) / secs, (b.thread_switches - a.thread_switches) / secs);
}

// One auto-click run at `interval` on `base` (its clock replaced by one that notes the loop's
// start), clicking through `adapter` for `seconds` after a short warm-up: prints the lateness
// of its clicks and what the run cost while it clicked.
void measure_run(const char* what, std::shared_ptr<platform::Platform> base,
                 std::shared_ptr<TimingAdapter> adapter, std::chrono::milliseconds interval,
                 double seconds) {
  auto clock = std::make_shared<StartRecordingClock>(std::this_thread::get_id());
  auto plat = std::make_shared<WithClock>(std::move(base), clock);
  ClickController c(scratch() / "config.json",
                    settings_for(static_cast<std::uint64_t>(interval.count()),
                                 cfg::ScreenPoint{300, 250, std::nullopt}),
                    Environment{.platform = plat, .adapter = adapter});
  if (!c.start()) return;
  // The main thread sleeps through the measured stretch, so the process's CPU is the run's.
  std::this_thread::sleep_for(interval + 50ms);
  const auto tid = thread_id_named("click-loop");
  const CpuSample from = sample(tid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const CpuSample to = sample(tid);
  (void)c.stop(std::nullopt);
  std::string title = std::string(what) + ", lateness";
  print(title.c_str(), lateness(adapter->times(), *clock->start(), interval));
  title = std::string(what) + ", cost";
  print_cost(title.c_str(), from, to);
}

void bench_display(double seconds) {
  auto x11 = platform::make_x11_platform("");
  if (!x11) {
    std::printf("display figures skipped: %s (run under scripts/xvfb-session)\n",
                x11.error().c_str());
    return;
  }
  std::shared_ptr<platform::Platform> real = std::move(*x11);
  TargetWindow target;
  std::this_thread::sleep_for(1s);  // mapped and focused
  const auto period = 20ms;
  const auto ticks = static_cast<std::size_t>(seconds * 1000 / 20);

  measure_run("click loop 20 ms, display", real, std::make_shared<TimingAdapter>(real), period,
              seconds);
  measure_run("click loop 1 s, display", real, std::make_shared<TimingAdapter>(real), 1000ms,
              std::max(seconds / 2, 3.0));
  // The same clicks from a loop that sleeps one period between them.
  {
    TimingAdapter adapter(real);
    platform::SteadyClock clock;
    const Instant start = clock.now();
    for (std::size_t k = 0; k < ticks; ++k) {
      std::this_thread::sleep_for(period);
      (void)adapter.click(300, 250, click_engine::ClickButton::Left);
    }
    print("baseline, relative sleeps", lateness(adapter.times(), start, period));
  }
}

// The loop alone: a simulated desktop on the system clock, clicks that post nothing.
void bench_loop_cost(double seconds) {
  auto sim =
      std::make_shared<platform::sim::SimPlatform>(std::make_shared<platform::SteadyClock>());
  measure_run("click loop 20 ms, no display", sim, std::make_shared<TimingAdapter>(nullptr), 20ms,
              seconds);
  measure_run("click loop 1 s, no display", sim, std::make_shared<TimingAdapter>(nullptr), 1000ms,
              std::max(seconds / 2, 3.0));
}

void bench_stop_latency() {
  auto sim =
      std::make_shared<platform::sim::SimPlatform>(std::make_shared<platform::SteadyClock>());
  auto adapter = std::make_shared<TimingAdapter>(nullptr);
  ClickController c(scratch() / "config.json", settings_for(1000, cfg::TargetNone{}),
                    Environment{.platform = sim, .adapter = adapter});
  std::mt19937 rng(1);
  std::vector<double> took;
  for (int i = 0; i < 40; ++i) {
    if (!c.start()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 60));
    const auto t0 = std::chrono::steady_clock::now();
    (void)c.stop(std::nullopt);
    took.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(took.begin(), took.end());
  std::printf("%-34s runs=%-7zu median_ms=%.3f p99_ms=%.3f max_ms=%.3f\n",
              "stop() to the loop's end", took.size(), took[took.size() / 2],
              took[took.size() * 99 / 100], took.back());
}

void bench_tick_cost(const char* what, cfg::TargetSpec target, bool with_window) {
  auto clock =
      std::make_shared<platform::sim::SimClock>(platform::sim::SimClock::Mode::auto_advance);
  auto sim = std::make_shared<platform::sim::SimPlatform>(clock);
  if (with_window) {
    sim->add_window({.number = 7,
                     .pid = 42,
                     .owner = "Editor",
                     .title = "a.txt",
                     .frame = {100, 100, 800, 600}});
  }
  auto adapter = std::make_shared<TimingAdapter>(nullptr);
  ClickController c(scratch() / "config.json", settings_for(20, std::move(target)),
                    Environment{.platform = sim, .adapter = adapter});
  if (!c.start()) return;
  constexpr std::size_t kWarm = 1000, kTicks = 20000;
  while (adapter->count() < kWarm) std::this_thread::yield();
  const auto t0 = std::chrono::steady_clock::now();
  const std::size_t from = adapter->count();
  while (adapter->count() < from + kTicks) std::this_thread::yield();
  const auto dt = std::chrono::steady_clock::now() - t0;
  const std::size_t n = adapter->count() - from;
  (void)c.stop(std::nullopt);
  std::printf("%-34s ticks=%-6zu us_per_tick=%.3f\n", what, n,
              std::chrono::duration<double, std::micro>(dt).count() / static_cast<double>(n));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bench_display(seconds > 0 ? seconds : 10.0);
  bench_loop_cost(seconds > 0 ? seconds : 10.0);
  bench_stop_latency();
  cfg::WindowGuardSpec w;
  w.exe = "Editor";
  w.title = "a.txt";
  bench_tick_cost("tick cost, pointer target", cfg::TargetNone{}, false);
  bench_tick_cost("tick cost, window-relative target", cfg::WindowRelative{10, 20, w}, true);
  return 0;
}
