// The run and stop commands: ids, the recorder's refusal, stops that reach the run they were
// meant for, the running flag, and a result even when a run faults.
#include "runtime/commands.h"

#include <atomic>
#include <future>
#include <thread>

#include "recording/recorder_manager.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

using namespace std::chrono_literals;

class Commands : public RuntimeTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(runner.wait_idle(10s));
    RuntimeTest::TearDown();
  }

  // Settings with one saved target and the attempt loop.
  static pavro::config::AppConfig settings() {
    pavro::config::AppConfig c;
    pavro::config::TemplateSet set;
    set.id = "set";
    pavro::config::TemplateVariant v;
    v.template_ref = "btn";
    v.target_spec = pavro::config::TemplateTargetSpec{};
    set.variants = {v};
    c.behavior.template_sets = {set};
    c.behavior.mode_state = pavro::config::ModeState{};
    c.behavior.mode_state->dynamic_track = pavro::config::ModeStateDynamicTrack{"set", "btn"};
    c.behavior.runtime_tracking_enabled = false;
    c.behavior.runtime_retry_max = 1;
    c.behavior.runtime_fallback_enabled = false;
    return c;
  }

  std::expected<void, std::string> start() {
    LaunchOptions o;
    o.runner = &runner;
    o.run = options();
    o.activate_overlay = [this](framework::AppHandle&) { ++overlay_activations; };
    return run_runtime_task(
        *app, [] { return settings(); }, recorder, "{}", std::move(o));
  }

  base::TaskQueue runner{task_runner_options()};
  recording::RecorderManager recorder;
  int overlay_activations = 0;
};

TEST_F(Commands, RunIdsCountUpInOneSessionAndABusyRecorderRefusesWithoutTakingOne) {
  const std::uint64_t first = peek_next_run_id();
  ASSERT_TRUE(start());
  ASSERT_TRUE(runner.wait_idle(10s));

  recorder.lock()->state = recording::Recording{};
  EXPECT_EQ(start(), std::unexpected(std::string("recording_active")));
  EXPECT_EQ(peek_next_run_id(), first + 1);
  EXPECT_EQ(overlay_activations, 1);
  recorder.lock()->state = recording::Idle{};

  ASSERT_TRUE(start());
  ASSERT_TRUE(runner.wait_idle(10s));
  const auto invokes = ui_traces("runtime.invoke");
  ASSERT_EQ(invokes.size(), 2U);
  EXPECT_EQ(invokes[0]["run_id"], first);
  EXPECT_EQ(invokes[1]["run_id"], first + 1);
  EXPECT_EQ(invokes[0]["session_id"], invokes[1]["session_id"]);
  EXPECT_EQ(invokes[0]["session_id"], runtime_session_id());
  EXPECT_EQ(runtime_session_id().size(), 36U);
}

TEST_F(Commands, AStopDuringTheLaunchWaitReachesThatRun) {
  bool stopped = false;
  clock->set_hook([&](std::int64_t) {
    if (!stopped) {  // the first wait is the launch task's 200 ms
      stopped = true;
      stop_runtime_task("user");
    }
  });
  ASSERT_TRUE(start());
  ASSERT_TRUE(runner.wait_idle(10s));
  const Json p = result_payload();
  EXPECT_EQ(p["status"], "Aborted");
  EXPECT_EQ(p["stop_reason"], "user_stop");
  EXPECT_EQ(p["attempts"], 0);
  EXPECT_TRUE(calls_of("read_screen").empty());
}

TEST_F(Commands, AStopWhileNothingRunsDoesNotStopTheNextRun) {
  stop_runtime_task(std::nullopt);
  on("locate_target", [](const ToolCall&) {
    return ok(locate_data(5, 5, 0.9, Json{{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}));
  });
  ASSERT_TRUE(start());
  ASSERT_TRUE(runner.wait_idle(10s));
  EXPECT_EQ(result_payload()["status"], "Completed");
}

TEST_F(Commands, RunningFromTheAcceptedStartUntilTheResult) {
  std::atomic<bool> running_in_wait{false};
  clock->set_hook([&](std::int64_t) { running_in_wait = RUNTIME_RUNNING.load(); });
  ASSERT_TRUE(start());
  ASSERT_TRUE(runner.wait_idle(10s));
  EXPECT_TRUE(running_in_wait.load());
  EXPECT_FALSE(RUNTIME_RUNNING.load());
  EXPECT_EQ(registered_runs(), 0U);
}

TEST_F(Commands, AFaultInsideTheRunStillReportsItsEnd) {
  on("read_screen", [](const ToolCall&) -> tools::ToolResult { throw std::runtime_error("boom"); });
  ASSERT_TRUE(start());
  ASSERT_TRUE(runner.wait_idle(10s));
  const Json p = result_payload();
  EXPECT_EQ(p["status"], "Failed");
  EXPECT_EQ(p["stop_reason"], "RUNTIME_INTERNAL_ERROR");
  EXPECT_FALSE(RUNTIME_RUNNING.load());
}

TEST(TaskRunnerTest, RunsEveryJobAtOnceAndWaitsForThemWhenItGoes) {
  std::atomic<int> finished{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    base::TaskQueue runner(task_runner_options());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(runner.post([&, released] {
        released.wait();
        ++finished;
      }));
    }
    EXPECT_EQ(runner.active(), 3U);
    EXPECT_FALSE(runner.wait_idle(10ms));
    release.set_value();
    ASSERT_TRUE(runner.wait_idle(10s));
    // Jobs started after others finished run as well; the runner goes only once they did.
    ASSERT_TRUE(runner.post([&] {
      std::this_thread::sleep_for(20ms);
      ++finished;
    }));
  }
  EXPECT_EQ(finished.load(), 4);
}

}  // namespace
}  // namespace runtime_test
