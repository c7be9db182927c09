// Figures of the find-and-click runtime; prints them and asserts nothing.
//
//   scripts/xvfb-session build/release/bench/runtime/bench_runtime [seconds]
//
// 0. One step on a whole 1920x1080 display covered by a desktop-like picture: capture
//    ("read_screen", the PNG written), locate a 64x48 template cut from the picture
//    ("locate_target", six scales) and click it, called as the runtime's loops call them; the
//    wall time and the process's CPU time of each step (target: under 50 ms median and under
//    200 ms of CPU) and the mean of each part.
// 1. Start to click: the time from a task's start to the return of its click, over ten
//    attempt-loop runs on the test target window (the 200 ms start delay included, and
//    without it).
// 2. Tracking while the target moves: ticks and clicks per second over 3 s while the window
//    is moved every 100 ms, and the time from a stop to the run's return; the work of a tick
//    beside the 80 ms period it sleeps after each tick (so at most 12.5 ticks/s), with the
//    mean time of each tool call; then the rate with a period of 1 ms (the loop's capacity).
// 3. A long tracking run of `seconds` (default 5) without an interface: resident memory
//    before and after, capture files left, trace records kept, ticks, stop latency.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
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
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.h"
#include "perception/heap_tuning.h"
#include "platform/backends.h"
#include "runtime/flags.h"
#include "runtime/locate_step.h"
#include "runtime/orchestrator.h"
#include "runtime/steps.h"
#include "runtime/task_spec.h"
#include "screen/capture.h"
#include "support/eventually.h"
#include "support/screen_cover.h"
#include "support/temp_dir.h"
#include "templates/template_root.h"
#include "tools/executor.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/png_mat.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// CPU time of the whole process (every thread), in milliseconds.
double cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

using Cover = testsupport::ScreenCover;

struct Stats {
  double min, median, max;
};
Stats stats(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

// The test target window, until the object goes away.
class TargetWindow {
 public:
  explicit TargetWindow(const fs::path& log) {
    std::vector<std::string> args{
        PAVRO_X11_TARGET,    "--title",    "Pavro Runtime Bench", "--class",
        "PavroRuntimeBench", "--geometry", "400x300+300+200",     "--log",
        log.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, PAVRO_X11_TARGET, nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    testsupport::eventually(
        [&] {
          std::ifstream f(log);
          for (std::string line; std::getline(f, line);)
            if (line.rfind("ready window=", 0) == 0)
              window_ = std::stoul(line.substr(13), nullptr, 16);
          return window_ != 0;
        },
        4s);
    std::this_thread::sleep_for(500ms);  // mapped, managed and focused
  }
  ~TargetWindow() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  unsigned long window() const { return window_; }

 private:
  pid_t pid_ = 0;
  unsigned long window_ = 0;
};

// Counts the tool calls of a run and notes when its clicks returned.
struct Counting {
  std::mutex mu;
  std::size_t captures = 0;
  std::size_t clicks = 0;
  std::optional<Clock::time_point> first_click;
  std::map<std::string, std::pair<std::size_t, double>> tool_ms;  // calls and total wall-clock ms

  // "read_screen=A locate_target=B click=C" in mean milliseconds per call.
  std::string per_call() {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& [name, v] : tool_ms) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%s%s_ms=%.1f", out.empty() ? "" : " ", name.c_str(),
                    v.first ? v.second / static_cast<double>(v.first) : 0.0);
      out += buf;
    }
    return out;
  }

  runtime::ToolInvoker invoker(std::shared_ptr<platform::Platform> p, std::string session,
                               std::uint64_t run) {
    return [this, p, session, run](std::string_view tool,
                                   const std::optional<pavro::config::WindowGuardSpec>& guard,
                                   std::optional<std::string_view> step, tools::Json args) {
      tools::ToolExecutor exec(session, run, p);
      exec.window_guard = guard;
      const auto began = Clock::now();
      tools::ToolResult r = exec.invoke(tool, step, std::move(args));
      const double took = ms_since(began);
      std::lock_guard lock(mu);
      auto& [calls, total] = tool_ms[std::string(tool)];
      ++calls;
      total += took;
      if (tool == "read_screen") ++captures;
      if (tool == "click" && r.success) {
        ++clicks;
        if (!first_click) first_click = Clock::now();
      }
      return r;
    };
  }
};

runtime::RuntimeTaskSpec task(const TargetWindow& t, bool tracking,
                              const pavro::config::CaptureRect& capture,
                              std::uint64_t tick_ms = 80) {
  pavro::config::AppConfig c;
  pavro::config::TemplateSet set;
  set.id = "bench";
  pavro::config::WindowGuardSpec w;
  w.hwnd = t.window();
  w.pid = static_cast<std::uint32_t>(t.pid());
  w.exe = "PavroRuntimeBench";
  set.window_target = w;
  pavro::config::TemplateVariant v;
  v.template_ref = "target";
  pavro::config::TemplateTargetSpec ts;
  ts.match.threshold = 0.9;
  ts.capture_rect = capture;
  v.target_spec = ts;
  set.variants = {v};
  c.behavior.template_sets = {set};
  c.behavior.mode_state = pavro::config::ModeState{};
  c.behavior.mode_state->dynamic_track = pavro::config::ModeStateDynamicTrack{"bench", "target"};
  c.behavior.runtime_tracking_enabled = tracking;
  c.behavior.runtime_tracking_tick_ms = tick_ms;
  return runtime::build_runtime_task_spec(c, "bench-session", 1);
}

void move_window(unsigned long window, int x, int y) {
  const std::string cmd = "xdotool windowmove " + std::to_string(window) + " " + std::to_string(x) +
                          " " + std::to_string(y) + " >/dev/null 2>&1";
  (void)std::system(cmd.c_str());
}

std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// Capture, locate and click on the whole main display, `steps` times.
void whole_display_steps(const std::shared_ptr<platform::Platform>& real, const fs::path& tmp,
                         int steps) {
  const cv::Mat pic = testsupport::desktop_picture(42);
  Cover cover(pic);
  if (!cover.ok) {
    std::printf("step: skipped (cannot cover the display)\n");
    return;
  }
  pavro_test::write_png((tmp / "templates" / "desk.png").string(),
                        pic(cv::Rect(904, 515, 64, 48)).clone());
  runtime::RuntimeTaskSpec spec;
  spec.template_id = "desk";
  spec.threshold = 0.9F;
  Counting count;
  runtime::RunOptions o;
  o.platform = real;
  o.tools = count.invoker(real, "bench-session", 5);
  runtime::RunContext run(spec, nullptr, runtime::StopToken{}, o);
  const runtime::AttemptContext ctx;
  std::vector<double> wall, cpu;
  double capture_ms = 0, locate_ms = 0, click_ms = 0;
  int found = 0;
  for (int i = 0; i < steps; ++i) {
    const double c0 = cpu_ms();
    const auto t0 = Clock::now();
    auto image = runtime::orchestrator::execute_read_screen(run, ctx, std::nullopt);
    const auto t1 = Clock::now();
    if (!image) break;
    auto located = runtime::orchestrator::execute_locate_target(
        run, ctx, image->image_ref, image->region.value_or(runtime::Rect{0, 0, 1920, 1080}),
        spec.threshold);
    const auto t2 = Clock::now();
    if (located && !located->candidates.empty()) {
      ++found;
      const auto& c = located->candidates.front();
      (void)runtime::orchestrator::execute_click(run, ctx, c.x, c.y, std::nullopt);
    }
    const auto t3 = Clock::now();
    wall.push_back(std::chrono::duration<double, std::milli>(t3 - t0).count());
    cpu.push_back(cpu_ms() - c0);
    capture_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    locate_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    click_ms += std::chrono::duration<double, std::milli>(t3 - t2).count();
    std::this_thread::sleep_for(350ms);  // past the capture cache's 300 ms
  }
  const Stats w = stats(wall), c = stats(cpu);
  const double n = std::max<double>(1.0, static_cast<double>(wall.size()));
  std::printf(
      "step_whole_display: steps=%zu found=%d wall_ms min=%.1f median=%.1f max=%.1f cpu_ms "
      "median=%.1f (target: under 50 ms and 200 ms cpu) capture_ms=%.1f locate_ms=%.1f "
      "click_ms=%.1f\n",
      wall.size(), found, w.min, w.median, w.max, c.median, capture_ms / n, locate_ms / n,
      click_ms / n);
}

}  // namespace

int main(int argc, char** argv) {
  perception::tune_heap_for_matching();  // as the application does at start-up
  const double long_seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  auto x11 = platform::make_x11_platform("");
  if (!x11) {
    std::printf("skipped: %s (run under scripts/xvfb-session)\n", x11.error().c_str());
    return 0;
  }
  std::shared_ptr<platform::Platform> real = std::move(*x11);
  platform::ScopedPlatform scope(real);

  const testsupport::TmpdirScope tmpdir("pavro-bench-runtime");  // captures below TMPDIR
  const fs::path& tmp = tmpdir.path();
  if (tmp.empty()) return 1;
  templates::set_template_root(tmp / "templates");
  fs::create_directories(tmp / "templates");

  TargetWindow target(tmp / "target.log");
  if (target.window() == 0) {
    std::printf("skipped: the test target window did not come up\n");
    return 0;
  }
  pavro::config::WindowGuardSpec w;
  w.hwnd = target.window();
  auto piece = screen::capture_window(*real, w, pavro::config::CaptureRect{150, 105, 100, 90});
  if (!piece) {
    std::printf("skipped: cannot cut the template: %s\n", piece.error().c_str());
    return 0;
  }
  fs::copy_file(piece->image_ref, tmp / "templates" / "target.png",
                fs::copy_options::overwrite_existing);
  const fs::path captures = screen::capture_folder().value();

  // 0. One step on the whole display.
  whole_display_steps(real, tmp, 15);

  // 1. Start to click.
  {
    std::vector<double> total;
    for (int i = 0; i < 10; ++i) {
      Counting count;
      runtime::RunOptions o;
      o.platform = real;
      o.tools = count.invoker(real, "bench-session", 1);
      const auto start = Clock::now();
      const auto r = runtime::orchestrator::run_runtime_task(task(target, false, piece->region),
                                                             nullptr, runtime::StopToken{}, o);
      if (r.status == runtime::RuntimeStatus::Completed && count.first_click) {
        total.push_back(
            std::chrono::duration<double, std::milli>(*count.first_click - start).count());
      }
    }
    const Stats s = stats(total);
    std::printf(
        "start_to_click_ms: runs=%zu min=%.1f median=%.1f max=%.1f (after the 200 ms start delay: "
        "median=%.1f)\n",
        total.size(), s.min, s.median, s.max, s.median - 200.0);
  }

  // 2. Tracking while the target moves.
  {
    Counting count;
    runtime::RunOptions o;
    o.platform = real;
    o.tools = count.invoker(real, "bench-session", 2);
    framework::fake::FakeApp app(tmp);
    runtime::RunRegistration reg = runtime::register_run();
    const auto spec = task(target, true, piece->region);
    auto run = std::async(std::launch::async, [&] {
      return runtime::orchestrator::run_runtime_task(spec, &app, reg.token(), o);
    });
    const auto began = Clock::now();
    int step = 0;
    while (ms_since(began) < 3000) {
      std::this_thread::sleep_for(100ms);
      ++step;
      const int phase = step % 20;  // 10 steps right and down, 10 back
      const int offset = (phase < 10 ? phase : 20 - phase) * 20;
      move_window(target.window(), 300 + offset, 200 + offset / 2);
    }
    const double seconds = ms_since(began) / 1000.0;
    const auto asked = Clock::now();
    reg.token().request_stop();
    const auto r = run.get();
    const double stop_ms = ms_since(asked);
    const double ticks = static_cast<double>(std::max<std::size_t>(count.captures, 1));
    std::printf(
        "tracking_moving: ticks_per_s=%.1f clicks_per_s=%.1f stop_to_return_ms=%.1f "
        "stop_reason=%s\n",
        static_cast<double>(count.captures) / seconds, static_cast<double>(count.clicks) / seconds,
        stop_ms, r.stop_reason().value_or("-").c_str());
    // Where a tick goes: the tick period is slept after every tick's work.
    std::printf("tracking_tick: period_ms=%llu work_ms=%.1f %s\n",
                static_cast<unsigned long long>(spec.tracking_tick_ms),
                seconds * 1000.0 / ticks - static_cast<double>(spec.tracking_tick_ms),
                count.per_call().c_str());
    move_window(target.window(), 300, 200);
    std::this_thread::sleep_for(300ms);
  }

  // 2b. The loop's own capacity: a tick period of 1 ms, the window still.
  {
    Counting count;
    runtime::RunOptions o;
    o.platform = real;
    o.tools = count.invoker(real, "bench-session", 4);
    runtime::RunRegistration reg = runtime::register_run();
    const auto spec = task(target, true, piece->region, 1);
    auto run = std::async(std::launch::async, [&] {
      return runtime::orchestrator::run_runtime_task(spec, nullptr, reg.token(), o);
    });
    const auto began = Clock::now();
    std::this_thread::sleep_for(2s);
    const double seconds = ms_since(began) / 1000.0;
    reg.token().request_stop();
    (void)run.get();
    std::printf("tracking_capacity: period_ms=1 ticks_per_s=%.1f %s\n",
                static_cast<double>(count.captures) / seconds, count.per_call().c_str());
  }

  // 3. A long tracking run without an interface.
  {
    Counting count;
    runtime::RunOptions o;
    o.platform = real;
    o.tools = count.invoker(real, "bench-session", 3);
    runtime::RunRegistration reg = runtime::register_run();
    const auto spec = task(target, true, piece->region);
    std::error_code ec;
    fs::remove_all(captures, ec);  // what the earlier runs left
    const long rss_before = rss_kb();
    auto run = std::async(std::launch::async, [&] {
      return runtime::orchestrator::run_runtime_task(spec, nullptr, reg.token(), o);
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(long_seconds));
    const long rss_during = rss_kb();
    const std::size_t files_during = files_in(captures);
    const auto asked = Clock::now();
    reg.token().request_stop();
    const auto r = run.get();
    const double stop_ms = ms_since(asked);
    std::printf(
        "tracking_long: seconds=%.1f ticks=%zu clicks=%zu rss_before_kb=%ld rss_end_kb=%ld "
        "capture_files=%zu trace_records=%zu stop_to_return_ms=%.1f\n",
        long_seconds, count.captures, count.clicks, rss_before, rss_during, files_during,
        r.trace.size(), stop_ms);
  }

  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
