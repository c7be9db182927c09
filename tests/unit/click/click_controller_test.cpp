// The click controller on the simulated desktop: start refusals and texts, the timing of
// the click loop on a virtual clock, stop reasons and their priority, window guards, the
// watchdog, click ripples and the log lines of a run.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stop_token>
#include <thread>

#include "click_controller/click_controller.h"
#include "click_controller/inner.h"
#include "click_controller/points.h"
#include "config/config_file.h"
#include "framework/fake/fake_app.h"
#include "json/json.h"
#include "logger/testing.h"
#include "platform/sim/sim_platform.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace click_controller {
namespace {

using namespace std::chrono_literals;
namespace cfg = pavro::config;
using platform::EventType;
using platform::sim::SimClock;
using platform::sim::SimPlatform;
using platform::sim::SimWindow;
using R = SafetyStopReason;

using testsupport::eventually;

// Threads of this process with the given name.
std::size_t threads_named(std::string_view name) {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string line;
      std::getline(comm, line);
      n += line == name;
    }
    closedir(d);
  }
  return n;
}

cfg::StrategyConfig fixed(std::uint64_t ms) { return {"fixed_interval", {{"intervalMs", ms}}}; }
cfg::StrategyConfig jitter(std::uint64_t base, std::uint64_t j) {
  return {"jitter_interval", {{"baseMs", base}, {"jitterMs", j}}};
}

cfg::WindowGuardSpec editor_spec() {
  cfg::WindowGuardSpec w;
  w.hwnd = 7;
  w.pid = 42;
  w.exe = "Editor";
  w.title = "a.txt";
  return w;
}

class ClickControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    settings.behavior.strategy = fixed(20);
    settings.behavior.max_duration_ms.reset();
  }
  void TearDown() override { controller.reset(); }

  ClickController& make(SimClock::Mode mode = SimClock::Mode::manual) {
    clock->set_mode(mode);
    controller.emplace(dir / "config.json", settings, Environment{.platform = sim});
    return *controller;
  }

  void set_target(cfg::TargetSpec target) {
    settings.behavior.mode_state =
        cfg::ModeState{.static_lock = cfg::ModeStateStaticLock{std::move(target)}};
  }

  // Starts a run; with a window target the start waits for the window's activation pause,
  // which this moves past.
  std::expected<ClickStatus, std::string> start_with_window() {
    auto f = std::async(std::launch::async, [&] { return controller->start(); });
    // A refused start answers without waiting; one that goes on waits on the clock. Either
    // may take a while on a loaded machine.
    while (clock->mode() == SimClock::Mode::manual &&
           f.wait_for(1ms) != std::future_status::ready) {
      if (clock->waiters() >= 1) {
        clock->advance(100ms);
        break;
      }
    }
    return f.get();
  }

  std::vector<platform::sim::PostedEvent> presses() const {
    std::vector<platform::sim::PostedEvent> out;
    for (const auto& p : sim->posted()) {
      const auto* m = p.mouse();
      if (m && (m->type == EventType::left_mouse_down || m->type == EventType::right_mouse_down ||
                m->type == EventType::other_mouse_down)) {
        out.push_back(p);
      }
    }
    return out;
  }
  std::size_t clicks() const { return presses().size(); }

  // Moves the virtual clock on by `d` and waits until `n` clicks were made in all and the
  // loop waits again.
  void advance_expecting(std::chrono::milliseconds d, std::size_t n) {
    clock->advance(d);
    ASSERT_TRUE(eventually([&] { return clicks() >= n; })) << "expected " << n << " clicks";
    ASSERT_TRUE(clock->wait_for_waiters(1));
    EXPECT_EQ(clicks(), n);
  }

  // Stops on another thread, moving the virtual clock on 1 ms at a time until the loop has
  // ended; answers the stop's result and how far the clock moved.
  // `settle`: real time given to the stop to reach its wait before the clock moves.
  std::pair<std::expected<ClickStatus, std::string>, platform::Duration> stop_stepping(
      std::optional<R> reason, std::chrono::milliseconds settle = 0ms) {
    auto f = std::async(std::launch::async, [&] { return controller->stop(reason); });
    std::this_thread::sleep_for(settle);
    const auto from = clock->now();
    while (f.wait_for(2ms) != std::future_status::ready) clock->advance(1ms);
    return {f.get(), clock->now() - from};
  }

  std::expected<ClickStatus, std::string> stop_run(std::optional<R> reason = std::nullopt) {
    if (clock->mode() == SimClock::Mode::auto_advance) return controller->stop(reason);
    return stop_stepping(reason).first;
  }

  std::vector<nlohmann::json> log_events(std::string_view event) {
    std::vector<nlohmann::json> out;
    for (auto& line : log.json_lines()) {
      if (line["fields"].value("event", "") == event) out.push_back(line["fields"]);
    }
    return out;
  }

  testsupport::TempDir temp{"pavro-click"};
  std::filesystem::path dir = temp.path();
  AppConfig settings{};
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(SimClock::Mode::manual);
  std::shared_ptr<SimPlatform> sim = std::make_shared<SimPlatform>(clock);
  logger::testing::LineCapture log{logger::testing::LineCapture::Scope::Process};
  std::optional<ClickController> controller;
};

// ---------------------------------------------------------------------------------------
// Timing

TEST_F(ClickControllerTest, FirstClickComesOneIntervalAfterStartThenEveryInterval) {
  auto& c = make();
  const auto t0 = clock->now();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  EXPECT_EQ(c.status(), ClickStatus::Running);
  clock->advance(19ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clicks(), 0u);
  advance_expecting(1ms, 1);
  advance_expecting(20ms, 2);
  advance_expecting(20ms, 3);
  const auto p = presses();
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i].at - t0, 20ms * (i + 1));
  ASSERT_EQ(stop_run(), ClickStatus::Stopped);
  EXPECT_EQ(c.status(), ClickStatus::Idle);
}

TEST_F(ClickControllerTest, JitteredIntervalsStayInBoundsAndNeverGoBelowTheFloor) {
  struct Case {
    cfg::StrategyConfig strategy;
    std::chrono::milliseconds lo, hi;
  };
  const Case cases[] = {{jitter(250, 120), 130ms, 370ms}, {jitter(20, 50), 20ms, 70ms}};
  for (const Case& k : cases) {
    settings.behavior.strategy = k.strategy;
    auto& c = make(SimClock::Mode::auto_advance);  // every wait ends at its deadline at once
    sim->clear_posted();
    const auto t0 = clock->now();
    ASSERT_EQ(c.start(), ClickStatus::Running);
    ASSERT_TRUE(eventually([&] { return clicks() >= 200; }));
    ASSERT_EQ(stop_run(), ClickStatus::Stopped);
    const auto p = presses();
    auto prev = t0;
    int at_floor = 0;
    for (const auto& e : p) {
      const auto gap = e.at - prev;
      EXPECT_GE(gap, k.lo);
      EXPECT_LE(gap, k.hi);
      at_floor += gap == 20ms;
      prev = e.at;
    }
    if (k.lo == 20ms) {
      EXPECT_GT(at_floor, static_cast<int>(p.size()) / 4);
    }
    controller.reset();
  }
}

TEST_F(ClickControllerTest, AfterAStallTheLoopResumesWithOneClickInsteadOfABurst) {
  auto& c = make();
  const auto t0 = clock->now();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);
  advance_expecting(200ms, 2);  // suspended for ten intervals: one click, not ten
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clicks(), 2u);
  clock->advance(19ms);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(clicks(), 2u);
  advance_expecting(1ms, 3);  // the schedule goes on from the late click
  const auto p = presses();
  EXPECT_EQ(p[1].at - t0, 220ms);
  EXPECT_EQ(p[2].at - t0, 240ms);
  ASSERT_TRUE(stop_run());
}

TEST_F(ClickControllerTest, AClickLateByLessThanAnIntervalKeepsThePlannedSchedule) {
  auto& c = make();
  const auto t0 = clock->now();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);
  advance_expecting(30ms, 2);  // due at 40, made at 50
  advance_expecting(10ms, 3);  // due at 60: back on the plan
  const auto p = presses();
  EXPECT_EQ(p[1].at - t0, 50ms);
  EXPECT_EQ(p[2].at - t0, 60ms);
  ASSERT_TRUE(stop_run());
}

TEST_F(ClickControllerTest, StopWhileWaitingEndsWithinFiveMillisecondsWithoutAnotherClick) {
  settings.behavior.strategy = fixed(1000);
  auto& c = make();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(1000ms, 1);
  clock->advance(300ms);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  EXPECT_EQ(stop_stepping(std::nullopt, 100ms).first, ClickStatus::Stopped);
  EXPECT_EQ(clicks(), 1u);
  auto stops = log_events("click_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["stop_reason"], "user_stop");
  EXPECT_EQ(stops[0]["run_id"], 1);
  // The loop looks at the stop signals at least every 5 ms of its clock (the next click
  // was due at 2000); the test's own 1 ms steps may add a little while the stop finishes.
  EXPECT_GE(stops[0]["elapsed_ms"].get<int>(), 1300);
  EXPECT_LT(stops[0]["elapsed_ms"].get<int>(), 1320);
  EXPECT_EQ(c.stop_reason(), std::nullopt);
}

// Counts the waits and yields that reach a clock that jumps to every deadline.
class CountingClock final : public platform::Clock {
 public:
  platform::Instant now() override { return inner_.now(); }
  void wait_until(platform::Instant deadline) override {
    ++waits;
    inner_.wait_until(deadline);
  }
  bool wait_until(platform::Instant deadline, std::stop_token stop) override {
    ++waits;
    return inner_.wait_until(deadline, std::move(stop));
  }
  void yield() override {
    ++yields;
    inner_.yield();
  }
  std::atomic<std::size_t> waits{0}, yields{0};

 private:
  SimClock inner_{SimClock::Mode::auto_advance};
};

TEST_F(ClickControllerTest, TheLoopWakesOncePerClickWhateverTheInterval) {
  for (const std::uint64_t interval : {20, 1000}) {
    SCOPED_TRACE(interval);
    auto counting = std::make_shared<CountingClock>();
    sim = std::make_shared<SimPlatform>(counting);
    settings.behavior.strategy = fixed(interval);
    auto& c = make(SimClock::Mode::auto_advance);
    ASSERT_EQ(c.start(), ClickStatus::Running);
    ASSERT_TRUE(eventually([&] { return clicks() >= 50; }));
    ASSERT_EQ(c.stop(std::nullopt), ClickStatus::Stopped);
    const std::size_t n = clicks();
    // One wait before each click, and at most one more that the stop ended; no spinning.
    EXPECT_GE(counting->waits.load(), n);
    EXPECT_LE(counting->waits.load(), n + 1);
    EXPECT_EQ(counting->yields.load(), 0u);
    controller.reset();
  }
}

// ---------------------------------------------------------------------------------------
// Maximum duration and the watchdog

TEST_F(ClickControllerTest, WatchdogStopsARunAtItsMaximumDuration) {
  settings.behavior.strategy = fixed(300);
  settings.behavior.max_duration_ms = 1000;
  auto& c = make();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(300ms, 1);
  advance_expecting(300ms, 2);
  advance_expecting(300ms, 3);
  clock->advance(100ms);
  // The watchdog notices within its slice, then its stop waits for the loop's next look.
  ASSERT_TRUE(eventually([&] {
    clock->advance(1ms);
    return !log_events("click_stop").empty();
  }));
  EXPECT_EQ(c.status(), ClickStatus::Idle);
  EXPECT_EQ(clicks(), 3u);
  EXPECT_EQ(c.stop_reason(), R::DurationExceeded);
  auto fired = log_events("watchdog_fired");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0]["max_duration_ms"], 1000);
  EXPECT_GE(fired[0]["elapsed_ms"].get<int>(), 1000);
  auto stops = log_events("click_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["stop_reason"], "max_duration");
  // A user stop afterwards finds no run and writes nothing.
  EXPECT_EQ(stop_run(), ClickStatus::Stopped);
  EXPECT_EQ(log_events("click_stop").size(), 1u);
}

TEST_F(ClickControllerTest, TheLoopNeverClicksAtOrPastTheMaximumDuration) {
  // Every wait ends at once, so the loop reaches the limit before any watchdog could.
  settings.behavior.strategy = fixed(250);
  settings.behavior.max_duration_ms = 1000;
  auto& c = make(SimClock::Mode::auto_advance);
  const auto t0 = clock->now();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(eventually([&] { return !log_events("click_stop").empty(); }));
  const auto p = presses();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p.back().at - t0, 750ms);
  EXPECT_EQ(c.stop_reason(), R::DurationExceeded);
  ASSERT_EQ(log_events("click_stop").size(), 1u);
  EXPECT_EQ(log_events("click_stop")[0]["stop_reason"], "max_duration");
}

TEST_F(ClickControllerTest, TheWatchdogOfARunThatEndedEarlyEndsAtOnce) {
  settings.behavior.max_duration_ms = 600'000;
  auto& c = make();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(eventually([&] { return threads_named("click-watchdog") == 1; }));
  ASSERT_EQ(stop_run(), ClickStatus::Stopped);
  // The clock has not moved towards the limit: only the run's end can have woken it.
  EXPECT_TRUE(eventually([&] { return threads_named("click-watchdog") == 0; }));
  EXPECT_TRUE(log_events("watchdog_fired").empty());
}

TEST_F(ClickControllerTest, LateStopRequestsAndWatchdogsLeaveANewerRunAlone) {
  settings.behavior.max_duration_ms = 1000;
  auto& c = make();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(stop_run());
  settings.behavior.max_duration_ms.reset();
  ASSERT_TRUE(c.update_config(
      cfg::PartialBehaviorConfig{.max_duration_ms = std::optional<std::uint64_t>{}}, {}));
  ASSERT_EQ(c.start(), ClickStatus::Running);  // run 2, no limit
  EXPECT_FALSE(c.is_run_active(1));
  EXPECT_TRUE(c.is_run_active(2));
  c.request_stop_from_worker(1, R::WindowClosed);
  c.spawn_watchdog(1, 1);
  clock->advance(2000ms);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(c.status(), ClickStatus::Running);
  EXPECT_TRUE(c.is_run_active(2));
  EXPECT_EQ(c.stop_reason(), std::nullopt);
  ASSERT_TRUE(stop_run());
  EXPECT_EQ(log_events("click_stop").size(), 2u);
}

TEST_F(ClickControllerTest, StopsARunAsksForAreServedByTheControllersOwnThread) {
  auto& c = make();
  // Started on the first request.
  EXPECT_TRUE(eventually([&] { return threads_named("click-stopper") == 0; }));
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  c.request_stop_from_worker(1, R::WindowClosed);
  ASSERT_TRUE(eventually([&] { return !log_events("click_stop").empty(); }));
  EXPECT_EQ(c.status(), ClickStatus::Idle);
  EXPECT_EQ(c.stop_reason(), R::WindowClosed);
  EXPECT_EQ(log_events("click_stop")[0]["stop_reason"], "window_closed");
  EXPECT_TRUE(eventually([&] { return threads_named("click-loop") == 0; }));
  // The helper stays with the controller, waiting for nothing in particular, and goes with it.
  EXPECT_EQ(threads_named("click-stopper"), 1u);
  controller.reset();
  EXPECT_TRUE(eventually([&] { return threads_named("click-stopper") == 0; }));
}

// ---------------------------------------------------------------------------------------
// Construction

TEST_F(ClickControllerTest, ConstructionPrintsTheTargetCheckAndSavesTheSettings) {
  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::string head = "[ClickController] ===== 启动时配置检查 =====";
  const std::string tail = "[ClickController] =========================";

  // No window: the target line only.
  testing::internal::CaptureStdout();
  make();
  auto out = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], head);
  EXPECT_EQ(out[1], "[ClickController] static_lock_target: " +
                        cfg::debug_text(cfg::TargetSpec{cfg::TargetNone{}}));
  EXPECT_EQ(out[2], tail);
  EXPECT_TRUE(std::filesystem::exists(dir / "config.json"));
  controller.reset();

  struct Case {
    std::optional<std::uint64_t> hwnd;
    std::optional<std::uint32_t> pid;
    const char* cache_line;
    const char* verdict;
  };
  const Case cases[] = {
      {9, 42, "[ClickController] 缓存信息: cache_hwnd=Some(9), cache_pid=Some(42)",
       "[ClickController] ✅ 发现缓存，将优先使用"},
      {std::nullopt, 42, "[ClickController] 缓存信息: cache_hwnd=None, cache_pid=Some(42)",
       "[ClickController] ⚠️ 没有缓存，将进行全量查找"},
  };
  for (const Case& k : cases) {
    cfg::WindowGuardSpec w = editor_spec();
    w.cache_hwnd = k.hwnd;
    w.cache_pid = k.pid;
    set_target(cfg::WindowRelative{10, 20, w});
    testing::internal::CaptureStdout();
    make();
    out = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], head);
    EXPECT_EQ(out[2], "[ClickController] 窗口信息: exe='Editor'");
    EXPECT_EQ(out[3], k.cache_line);
    EXPECT_EQ(out[4], k.verdict);
    EXPECT_EQ(out[5], tail);
    controller.reset();
  }

  // A settings file that cannot be written is reported and the controller is built anyway.
  std::filesystem::remove_all(dir);
  std::ofstream(dir) << "a file where the folder was";
  testing::internal::CaptureStderr();
  make();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("保存初始配置失败: ")) << err;
  EXPECT_EQ(controller->status(), ClickStatus::Idle);
  controller.reset();
  std::filesystem::remove(dir);
}

// ---------------------------------------------------------------------------------------
// Start refusals and the target

TEST_F(ClickControllerTest, InvalidStrategyIsRefusedAndConsumesNoRunId) {
  settings.behavior.strategy = fixed(10);
  auto& c = make();
  auto r = c.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid strategy: invalid params: interval_ms 10 below MIN_INTERVAL_MS 20");
  EXPECT_EQ(c.status(), ClickStatus::Idle);
  auto errors = log_events("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["category"], "strategy");

  ASSERT_TRUE(c.update_strategy({.params = nlohmann::json{{"intervalMs", 50}}}));
  ASSERT_EQ(c.start(), ClickStatus::Running);
  auto starts = log_events("click_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["run_id"], 1);
  ASSERT_TRUE(stop_run());
}

TEST_F(ClickControllerTest, ASecondStartWhileRunningChangesNothing) {
  auto& c = make();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_EQ(c.start(), ClickStatus::Running);
  EXPECT_EQ(log_events("click_start").size(), 1u);
  EXPECT_TRUE(c.is_run_active(1));
  ASSERT_TRUE(stop_run());
  EXPECT_EQ(stop_run(), ClickStatus::Stopped);  // a second stop writes nothing
  EXPECT_EQ(log_events("click_stop").size(), 1u);
}

TEST_F(ClickControllerTest, WindowGuardFailuresRefuseTheStart) {
  sim->add_window(SimWindow{
      .number = 7, .pid = 42, .owner = "Editor", .title = "a.txt", .frame = {100, 100, 800, 600}});
  struct Case {
    cfg::TargetSpec target;
    const char* error;
  };
  cfg::WindowGuardSpec gone;
  gone.exe = "Nothing";
  const Case cases[] = {
      {cfg::ScreenPoint{5, 5, gone}, "window guard: target window not found"},
      {cfg::WindowRelative{800, 10, editor_spec()}, "window guard: target outside window bounds"},
      {cfg::WindowRelative{10, -1, editor_spec()}, "window guard: target outside window bounds"},
  };
  for (const Case& k : cases) {
    set_target(k.target);
    auto& c = make();
    auto r = start_with_window();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.error);
    EXPECT_EQ(c.status(), ClickStatus::Idle);
    auto errors = log_events("error");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back()["category"], "window_guard");
    EXPECT_EQ(errors.back()["message"], k.error);
    controller.reset();
  }
}

TEST_F(ClickControllerTest, StartWithAWindowWritesTheCacheBackAndSavesIt) {
  sim->add_window(SimWindow{
      .number = 7, .pid = 42, .owner = "Editor", .title = "a.txt", .frame = {100, 100, 800, 600}});
  cfg::WindowGuardSpec w = editor_spec();
  w.hwnd.reset();  // found by owner and title
  set_target(cfg::WindowRelative{10, 20, w});
  auto& c = make();
  ASSERT_EQ(start_with_window(), ClickStatus::Running);
  const AppConfig now = c.config();
  const auto& live = std::get<cfg::WindowRelative>(*now.behavior.mode_state->static_lock->target);
  EXPECT_EQ(live.window.cache_hwnd, 7u);
  EXPECT_EQ(live.window.cache_pid, 42u);
  const AppConfig saved = cfg::load_config(dir / "config.json");
  EXPECT_EQ(std::get<cfg::WindowRelative>(*saved.behavior.mode_state->static_lock->target)
                .window.cache_hwnd,
            7u);
  auto starts = log_events("click_start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["target_type"], "window_relative");
  EXPECT_EQ(starts[0]["target_screen_x"], 110);
  EXPECT_EQ(starts[0]["target_screen_y"], 120);
  EXPECT_EQ(starts[0]["target_client_w"], 800);
  EXPECT_EQ(starts[0]["target_client_h"], 600);
  ASSERT_TRUE(stop_run());
}

TEST_F(ClickControllerTest, ClicksFollowThePointerAndFallBackToTheStartPoint) {
  // y = -40 lies on a display above the main one.
  sim->set_displays({platform::sim::SimDisplay{.id = 1, .bounds = {0, 0, 1920, 1080}},
                     platform::sim::SimDisplay{.id = 2, .bounds = {0, -1080, 1920, 1080}}},
                    1);
  sim->set_pointer({300.9, -40.7});
  auto& c = make();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);
  sim->set_pointer({500, 60});
  advance_expecting(20ms, 2);
  sim->fail_always(platform::sim::Call::pointer_location);
  advance_expecting(20ms, 3);
  sim->clear_failures();
  const auto p = presses();
  EXPECT_EQ(p[0].mouse()->location, (platform::Point{300, -40}));  // truncated toward zero
  EXPECT_EQ(p[1].mouse()->location, (platform::Point{500, 60}));
  EXPECT_EQ(p[2].mouse()->location, (platform::Point{300, -40}));  // the point read at start
  ASSERT_TRUE(stop_run());
  EXPECT_EQ(log_events("click_start")[0]["target_type"], "none");
}

TEST_F(ClickControllerTest, AScreenPointInLogicalUnitsIsConvertedThroughItsDisplay) {
  sim->set_displays({{.id = 1, .bounds = {0, 0, 1440, 900}, .scale = 1.0},
                     {.id = 2, .bounds = {1440, 0, 1440, 900}, .scale = 2.0}},
                    1);
  set_target(cfg::ScreenPoint{100, 50, std::nullopt});
  settings.behavior.target_meta = cfg::TargetMeta{"CGDisplay-2", 2, 2.0f, cfg::CoordSpace::Logical};
  settings.behavior.click_button = cfg::ClickButtonPref::Right;
  auto& c = make();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);
  ASSERT_TRUE(stop_run());
  const auto p = presses();
  EXPECT_EQ(p[0].mouse()->type, EventType::right_mouse_down);
  EXPECT_EQ(p[0].mouse()->location, (platform::Point{1640, 100}));
}

TEST(ClickPoints, ScreenPointConversionAndWindowBounds) {
  std::vector<screen::ScreenInfo> screens(2);
  screens[0].device = "CGDisplay-1";
  screens[0].scale_factor = 1.0f;
  screens[1].device = "CGDisplay-2";
  screens[1].scale_factor = 2.0f;
  screens[1].bounds_physical = {1440, 0, 1440, 900};
  const auto logical = [](std::optional<std::string> device) {
    return cfg::TargetMeta{std::move(device), std::nullopt, std::nullopt, cfg::CoordSpace::Logical};
  };
  EXPECT_EQ(resolve_screen_point(100, 50, logical("CGDisplay-2"), screens),
            (ClickPoint{1640, 100}));
  EXPECT_EQ(resolve_screen_point(100, 50, logical("CGDisplay-9"), screens), (ClickPoint{100, 50}));
  EXPECT_EQ(resolve_screen_point(100, 50, std::nullopt, screens), (ClickPoint{100, 50}));
  EXPECT_EQ(
      resolve_screen_point(
          100, 50, cfg::TargetMeta{"CGDisplay-2", {}, {}, cfg::CoordSpace::Physical}, screens),
      (ClickPoint{100, 50}));
  // Saturating, never wrapping.
  EXPECT_EQ(resolve_screen_point(2'000'000'000, -2'000'000'000, logical("CGDisplay-2"), screens),
            (ClickPoint{INT32_MAX, INT32_MIN}));
  screens[1].scale_factor = 0.0f;  // raised to 0.01
  EXPECT_EQ(resolve_screen_point(1000, 50, logical("CGDisplay-2"), screens), (ClickPoint{1450, 1}));

  EXPECT_EQ(pointer_point(platform::Point{-1.9, 1e12}, {}), (ClickPoint{-1, INT32_MAX}));
  EXPECT_EQ(pointer_point(platform::Point{std::nan(""), -1e12}, {}), (ClickPoint{0, INT32_MIN}));

  const window_guard::WindowRect rect{-50, 20, 50, 100};
  const window_guard::ScreenPoint origin{-50, 20};
  EXPECT_TRUE(inside_window(0, 0, origin, rect));
  EXPECT_TRUE(inside_window(99, 79, origin, rect));
  EXPECT_FALSE(inside_window(100, 0, origin, rect));
  EXPECT_FALSE(inside_window(0, 80, origin, rect));
  EXPECT_FALSE(inside_window(-1, 0, origin, rect));
  // A window spanning the whole coordinate range: its width does not wrap to a negative.
  EXPECT_TRUE(inside_window(INT32_MAX, 0, {INT32_MIN, 0}, {INT32_MIN, 0, INT32_MAX, 10}));
}

// The simulated desktop, except that a hook runs before each read of one window's frame.
class FrameReadHook final : public platform::Platform, public platform::WindowList {
 public:
  explicit FrameReadHook(std::shared_ptr<SimPlatform> sim) : sim_(std::move(sim)) {}
  std::function<void(int)> before_frame_read;  // given the read's number, from 1

  std::optional<platform::Array> window_list(platform::WindowListOption option,
                                             platform::WindowNumber relative_to) override {
    if (option == platform::WindowListOption::including_window && before_frame_read)
      before_frame_read(++reads_);
    return sim_->windows().window_list(option, relative_to);
  }
  std::string_view name() const override { return sim_->name(); }
  platform::CapabilityReport capabilities() override { return sim_->capabilities(); }
  platform::EventPoster& events() override { return sim_->events(); }
  platform::Displays& displays() override { return sim_->displays(); }
  platform::WindowList& windows() override { return *this; }
  platform::Activation& activation() override { return sim_->activation(); }
  platform::ScreenCapture& capture() override { return sim_->capture(); }
  platform::EventTaps& taps() override { return sim_->taps(); }
  platform::Permissions& permissions() override { return sim_->permissions(); }
  platform::Clock& clock() override { return sim_->clock(); }
  platform::SystemTools& tools() override { return sim_->tools(); }

 private:
  std::shared_ptr<SimPlatform> sim_;
  int reads_ = 0;
};

TEST_F(ClickControllerTest, AWindowMovedBetweenItsReadsIsNotTakenForAPointOutsideIt) {
  sim->add_window(SimWindow{
      .number = 7, .pid = 42, .owner = "Editor", .title = "a.txt", .frame = {100, 100, 400, 300}});
  FrameReadHook hooked(sim);
  // The window moves right after its origin was read: the rectangle is read at the new place.
  hooked.before_frame_read = [&](int n) {
    if (n == 2) sim->update_window(7, [](SimWindow& w) { w.frame.x = 600; });
  };
  auto placed = place_window_point(hooked, editor_spec(), 50, 60);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->point, (ClickPoint{650, 160}));
  EXPECT_EQ(placed->rect, (window_guard::WindowRect{600, 100, 1000, 400}));

  // A window that really no longer holds the point.
  hooked.before_frame_read = [&](int) {};
  sim->update_window(7, [](SimWindow& w) { w.frame.width = 40; });
  auto outside = place_window_point(hooked, editor_spec(), 50, 60);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().guard, std::nullopt);

  sim->remove_window(7);
  auto gone = place_window_point(hooked, editor_spec(), 50, 60);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().guard, window_guard::WindowGuardError::NotFound);
}

// ---------------------------------------------------------------------------------------
// Window guards during a run

TEST_F(ClickControllerTest, AWindowRelativeRunFollowsItsWindowAndStopsWhenItCloses) {
  sim->add_window(SimWindow{
      .number = 7, .pid = 42, .owner = "Editor", .title = "a.txt", .frame = {100, 100, 800, 600}});
  set_target(cfg::WindowRelative{10, 20, editor_spec()});
  auto& c = make();
  ASSERT_EQ(start_with_window(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);
  sim->update_window(7, [](SimWindow& w) { w.frame = {400, 300, 800, 600}; });
  advance_expecting(20ms, 2);
  sim->remove_window(7);
  clock->advance(20ms);
  ASSERT_TRUE(eventually([&] { return c.status() == ClickStatus::Idle; }));
  const auto p = presses();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].mouse()->location, (platform::Point{110, 120}));
  EXPECT_EQ(p[1].mouse()->location, (platform::Point{410, 320}));
  EXPECT_EQ(c.stop_reason(), R::WindowClosed);
  auto errors = log_events("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"], "window guard: target window not found");
  EXPECT_EQ(errors[0]["run_id"], 1);
  ASSERT_EQ(log_events("click_stop").size(), 1u);
  EXPECT_EQ(log_events("click_stop")[0]["stop_reason"], "window_closed");
}

TEST_F(ClickControllerTest, AWindowThatShrinksAwayFromThePointStopsTheRun) {
  sim->add_window(SimWindow{
      .number = 7, .pid = 42, .owner = "Editor", .title = "a.txt", .frame = {100, 100, 800, 600}});
  set_target(cfg::WindowRelative{500, 20, editor_spec()});
  auto& c = make();
  ASSERT_EQ(start_with_window(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);
  sim->update_window(7, [](SimWindow& w) { w.frame = {100, 100, 300, 600}; });
  clock->advance(20ms);
  ASSERT_TRUE(eventually([&] { return c.status() == ClickStatus::Idle; }));
  EXPECT_EQ(clicks(), 1u);
  EXPECT_EQ(c.stop_reason(), R::WindowTargetOutOfBounds);
  EXPECT_EQ(log_events("error").back()["message"], "window guard: target outside window bounds");
}

TEST_F(ClickControllerTest, PointsOffEveryDisplayRefuseTheStart) {
  // The only display is [0, 1920) by [0, 1080); the window hangs over its right edge.
  sim->add_window(SimWindow{
      .number = 7, .pid = 42, .owner = "Editor", .title = "a.txt", .frame = {1800, 100, 800, 600}});
  struct Case {
    cfg::TargetSpec target;
    const char* error;
    const char* category;
  };
  const Case cases[] = {
      // 65836 would land at 300 once cut to the 16 bits of an X position.
      {cfg::ScreenPoint{65836, 300, std::nullopt},
       "invalid params: point (65836, 300) is off every display", "click_adapter"},
      {cfg::ScreenPoint{-5, 20, editor_spec()},
       "invalid params: point (-5, 20) is off every display", "click_adapter"},
      {cfg::WindowRelative{200, 20, editor_spec()}, "window guard: target outside window bounds",
       "window_guard"},
  };
  for (const Case& k : cases) {
    set_target(k.target);
    auto& c = make();
    auto r = start_with_window();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.error);
    EXPECT_EQ(c.status(), ClickStatus::Idle);
    auto errors = log_events("error");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back()["category"], k.category);
    EXPECT_EQ(errors.back()["message"], k.error);
    controller.reset();
  }
  EXPECT_EQ(clicks(), 0u);

  // The part of the window on the display still takes clicks.
  set_target(cfg::WindowRelative{50, 20, editor_spec()});
  make();
  ASSERT_EQ(start_with_window(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);
  EXPECT_EQ(presses()[0].mouse()->location, (platform::Point{1850, 120}));
  ASSERT_TRUE(stop_run());
}

TEST_F(ClickControllerTest, AWindowMovedOffEveryDisplayStopsTheRunAsOutOfBounds) {
  sim->add_window(SimWindow{
      .number = 7, .pid = 42, .owner = "Editor", .title = "a.txt", .frame = {100, 100, 800, 600}});
  set_target(cfg::WindowRelative{700, 20, editor_spec()});
  auto& c = make();
  ASSERT_EQ(start_with_window(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);
  sim->update_window(7, [](SimWindow& w) { w.frame = {1500, 100, 800, 600}; });  // point at 2200
  clock->advance(20ms);
  ASSERT_TRUE(eventually([&] { return c.status() == ClickStatus::Idle; }));
  EXPECT_EQ(clicks(), 1u);
  EXPECT_EQ(c.stop_reason(), R::WindowTargetOutOfBounds);
  EXPECT_EQ(log_events("error").back()["message"], "window guard: target outside window bounds");
  EXPECT_EQ(log_events("click_stop").back()["stop_reason"], "window_target_out_of_bounds");
}

// ---------------------------------------------------------------------------------------
// Stop reasons

TEST_F(ClickControllerTest, StopReasonsKeepTheHighestPriority) {
  auto& c = make();
  // No run: a reason is still recorded, nothing is logged.
  testing::internal::CaptureStdout();
  EXPECT_EQ(stop_run(R::PanicTriggered), ClickStatus::Stopped);
  c.record_reason_if_higher(R::WindowClosed);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Stop reason: PanicTriggered\n");
  EXPECT_EQ(c.stop_reason(), R::PanicTriggered);
  EXPECT_TRUE(log_events("click_stop").empty());
  EXPECT_EQ(stop_run(), ClickStatus::Stopped);
  EXPECT_EQ(c.stop_reason(), R::PanicTriggered);

  // A new run clears it; a window reason then a panic: the panic wins, and the log shows it.
  ASSERT_EQ(c.start(), ClickStatus::Running);
  EXPECT_EQ(c.stop_reason(), std::nullopt);
  c.record_reason_if_higher(R::WindowClosed);
  auto [result, moved] = stop_stepping(R::PanicTriggered);
  ASSERT_TRUE(result);
  EXPECT_EQ(c.stop_reason(), R::PanicTriggered);
  EXPECT_EQ(log_events("click_stop").back()["stop_reason"], "panic_hotkey");
}

// ---------------------------------------------------------------------------------------
// Click failures and events

TEST_F(ClickControllerTest, AFailedClickEndsTheRunWithErrorUntilStopped) {
  auto& c = make();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);
  sim->set_permission(platform::Permission::accessibility, false);
  clock->advance(20ms);
  ASSERT_TRUE(eventually([&] { return c.status() == ClickStatus::Error; }));
  auto errors = log_events("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["category"], "click_adapter");
  EXPECT_EQ(errors[0]["message"], "permission denied: ACCESSIBILITY_PERMISSION_DENIED");
  EXPECT_EQ(errors[0]["run_id"], 1);
  EXPECT_EQ(c.start(), ClickStatus::Running);  // the ended run still holds its place
  EXPECT_EQ(log_events("click_start").size(), 1u);
  EXPECT_EQ(stop_run(), ClickStatus::Stopped);
  EXPECT_EQ(c.status(), ClickStatus::Idle);
  EXPECT_EQ(log_events("click_stop").back()["stop_reason"], "user_stop");
}

TEST_F(ClickControllerTest, EveryClickAsksForARippleWhenAnAppIsAttached) {
  auto app = std::make_shared<framework::fake::FakeApp>(dir / "app");
  sim->set_pointer({12, 34});
  auto& c = make();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 1);  // no app yet
  ASSERT_TRUE(stop_run());
  c.attach_app_handle(app);
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(clock->wait_for_waiters(1));
  advance_expecting(20ms, 2);
  sim->set_pointer({56, 78});
  advance_expecting(20ms, 3);
  ASSERT_TRUE(stop_run());
  // Only the point is handed over: no event is serialised for a page per click.
  EXPECT_TRUE(app->emitted().empty());
  EXPECT_EQ(app->ripples(), (std::vector<framework::PhysicalPosition>{{12, 34}, {56, 78}}));
}

TEST_F(ClickControllerTest, DroppingTheLastHandleEndsTheRun) {
  auto& c = make(SimClock::Mode::auto_advance);
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(eventually([&] { return clicks() >= 3; }));
  controller.reset();
  const std::size_t n = clicks();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clicks(), n);
}

}  // namespace
}  // namespace click_controller
