// The runtime on a real X server: a template cut from the test target is found and clicked
// at its centre, and a tracking run follows the window as it moves and ends "user_stop"
// shortly after the stop.
// gtest first (through the fixture): Xlib's macros would clash with its names.
#include "x11/runtime/run_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "framework/fake/fake_app.h"
#include "runtime/flags.h"
#include "runtime/orchestrator.h"
#include "runtime/task_spec.h"
#include "screen/capture.h"
#include "support/temp_dir.h"
#include "support/template_root.h"
#include "templates/template_root.h"

namespace x11test {
namespace {

namespace fs = std::filesystem;
using pavro::config::CaptureRect;

const fs::path& template_folder() {
  return testsupport::private_template_root("pavro-runtime-x11");
}

class RuntimeX11Test : public RunX11Test {
 protected:
  void SetUp() override {
    RunX11Test::SetUp();
    if (IsSkipped()) return;
    template_folder();
    start({.title = "Runtime target", .wm_class = "PavroRuntime", .geometry = "400x300+300+200"});
    ASSERT_TRUE(eventually([&] { return client_area(target->window()).width == 400; }));
    // Templates are cut from the window: wait until its pattern (red quadrant, magenta
    // centre block) is on the screen, not an unpainted or half-painted frame.
    ASSERT_TRUE(eventually([&] {
      platform::Image img;
      if (!plat().capture().capture_rect(plat().displays().main_display(), frame(), img) ||
          img.data.empty())
        return false;
      const auto* red = img.pixel(img.width / 4, img.height / 4);
      const auto* centre = img.pixel(img.width / 2, img.height / 2);
      return red[0] == 0 && red[1] == 0 && red[2] == 255 && centre[0] == 255 && centre[1] == 0 &&
             centre[2] == 255;
    })) << "the target's pattern never showed";
  }

  // Cuts the piece around the window's centre block (100 x 90 at (150, 105) of its client
  // area) into the template folder as "target.png"; answers its screen rectangle.
  CaptureRect cut_template() { return cut(150, 105, 100, 90, template_folder(), "target"); }

  // The task the interface would start for this target.
  runtime::RuntimeTaskSpec task(bool tracking, const CaptureRect& capture, bool vote = true) {
    pavro::config::AppConfig c = run_settings("x11", "target", capture, 0.9);
    c.behavior.runtime_tracking_enabled = tracking;
    c.behavior.runtime_click_cooldown_ms = 0;
    c.behavior.runtime_vote_enabled = vote;
    return runtime::build_runtime_task_spec(c, "x11-session", 1);
  }

  std::vector<LogLine> presses() const { return target->events("button_press"); }

  // The window x of every "track_tick" the run has sent to the interface, in order.
  std::vector<int> tick_window_xs() const {
    std::vector<int> xs;
    for (const auto& call : app->emitted()) {
      if (call.event != "trace-event" || call.payload.value("event", "") != "runtime.step")
        continue;
      const auto& p = call.payload["payload"];
      if (p.value("step", "") == "TrackTick") xs.push_back(p["window_rect"]["x"].get<int>());
    }
    return xs;
  }
};

TEST_F(RuntimeX11Test, FindsTheTemplateAndClicksItsCentre) {
  const CaptureRect capture = cut_template();
  target->clear_log();
  // Without the vote, which may pick a neighbouring match at another scale as its cluster's
  // representative, the click is exactly at the best match's centre.
  const runtime::RuntimeResult r =
      runtime::orchestrator::run_runtime_task(task(false, capture, false), app.get());

  ASSERT_EQ(r.status, runtime::RuntimeStatus::Completed)
      << (r.error ? r.error->display() : r.stop_reason().value_or(""));
  ASSERT_TRUE(target->wait_for("button_release"));
  const auto p = presses();
  ASSERT_EQ(p.size(), 1U);
  EXPECT_EQ(p[0].num("button"), 1);
  // The template's centre, in screen points.
  EXPECT_NEAR(p[0].num("root_x"), capture.x + capture.w / 2, 1);
  EXPECT_NEAR(p[0].num("root_y"), capture.y + capture.h / 2, 1);
  ASSERT_TRUE(r.chosen);
  EXPECT_GE(r.chosen->confidence, 0.9F);
  EXPECT_FALSE(runtime::RUNTIME_RUNNING.load());
}

// The saved target remembers the window of its program as it was when it was captured; the
// program was restarted since (a new window and process, the same class and title). The run
// finds the new window by them and clicks it.
TEST_F(RuntimeX11Test, FindsTheTargetsProgramAgainAfterItRestarted) {
  const CaptureRect capture = cut_template();
  const auto spec = task(false, capture, false);
  const unsigned long old_window = target->window();
  const pid_t old_pid = target->pid();
  target.reset();
  // Another client takes the X server's freed client slot, so the new window does not get
  // the old window's number back (as it does not on a busy desktop).
  auto other_client = platform::x11::Connection::open("");
  ASSERT_TRUE(other_client);
  target = start_target(
      {.title = "Runtime target", .wm_class = "PavroRuntime", .geometry = "400x300+300+200"});
  ASSERT_NE(target->window(), old_window);
  ASSERT_NE(target->pid(), old_pid);
  ASSERT_TRUE(eventually([&] { return client_area(target->window()).width == 400; }));
  target->clear_log();

  const runtime::RuntimeResult r = runtime::orchestrator::run_runtime_task(spec, app.get());
  ASSERT_EQ(r.status, runtime::RuntimeStatus::Completed)
      << (r.error ? r.error->display() : r.stop_reason().value_or(""));
  ASSERT_TRUE(target->wait_for("button_release"));
  const auto p = presses();
  ASSERT_EQ(p.size(), 1U);
  EXPECT_NEAR(p[0].num("root_x"), capture.x + capture.w / 2, 10);
  EXPECT_NEAR(p[0].num("root_y"), capture.y + capture.h / 2, 10);
}

// A program that is gone for good, a damaged template file and a template too large to look
// for each end the run as a failure with its own code (what the toolbar tells the user).
TEST_F(RuntimeX11Test, FailuresEndTheRunWithTheirOwnCodes) {
  const CaptureRect capture = cut_template();
  const fs::path file = template_folder() / "target.png";
  std::string png;
  {
    std::ifstream in(file, std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* code;
  };
  const Case cases[] = {
      {"a damaged template",
       [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << png.substr(0, 60); },
       "TEMPLATE_UNREADABLE"},
      {"a template of 12000 x 12000",
       [&] {
         // A PNG header that declares the size; the matcher refuses it before decoding.
         std::string big = png.substr(0, 33);
         const unsigned char size[8] = {0, 0, 0x2e, 0xe0, 0, 0, 0x2e, 0xe0};
         big.replace(16, 8, reinterpret_cast<const char*>(size), 8);
         std::ofstream(file, std::ios::binary | std::ios::trunc) << big;
       },
       "TEMPLATE_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    c.make();
    app->clear_calls();
    const runtime::RuntimeResult r =
        runtime::orchestrator::run_runtime_task(task(false, capture, false), app.get());
    EXPECT_EQ(r.status, runtime::RuntimeStatus::Failed) << c.what;
    EXPECT_EQ(r.stop_reason(), c.code) << c.what;
  }
  const auto gone_spec = task(false, capture, false);
  target.reset();  // the program ends and is not started again
  const runtime::RuntimeResult gone = runtime::orchestrator::run_runtime_task(gone_spec, app.get());
  EXPECT_EQ(gone.status, runtime::RuntimeStatus::Failed);
  EXPECT_EQ(gone.stop_reason(), "WINDOW_GUARD_FAILED");
  ASSERT_TRUE(gone.error);
  EXPECT_EQ(gone.error->text, "WINDOW_ACTIVATE_FAILED:WINDOW_NOT_FOUND");
}

TEST_F(RuntimeX11Test, TrackingFollowsTheWindowAndStopsPromptly) {
  const CaptureRect capture = cut_template();
  target->clear_log();
  runtime::RunRegistration registration = runtime::register_run();
  const runtime::StopToken token = registration.token();
  const auto spec = task(true, capture);
  auto run = std::async(std::launch::async, [&] {
    return runtime::orchestrator::run_runtime_task(spec, app.get(), token);
  });

  ASSERT_TRUE(target->wait_for("button_press", 2, 10s)) << "no clicks at the first place";
  // With the vote on, the click lands on the template, near its centre.
  const LogLine first = presses().front();
  EXPECT_NEAR(first.num("root_x"), capture.x + capture.w / 2, 10);
  EXPECT_NEAR(first.num("root_y"), capture.y + capture.h / 2, 10);

  const std::vector<int> ticks_before = tick_window_xs();
  ASSERT_FALSE(ticks_before.empty());
  const int old_x = ticks_before.back();
  app->clear_calls();
  const platform::Rect before = frame();
  // xdotool places the client area; the frame follows it.
  const platform::Rect client = client_area(target->window());
  const std::string move = "xdotool windowmove --sync " + std::to_string(target->window()) + " " +
                           std::to_string(static_cast<int>(client.x) + 150) + " " +
                           std::to_string(static_cast<int>(client.y) + 80) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(move.c_str()), 0);
  ASSERT_TRUE(eventually([&] { return frame().x != before.x; }));
  // A tick that measured the window before the move still clicks the old place, however
  // long it takes on a busy machine. Ticks run one after another, so once a tick has
  // measured the moved window every earlier tick has clicked: forget those clicks then.
  ASSERT_TRUE(eventually(
      [&] {
        const auto xs = tick_window_xs();
        return std::find_if(xs.begin(), xs.end(), [&](int x) { return x != old_x; }) != xs.end();
      },
      10s))
      << "no tick measured the moved window";
  target->clear_log();

  // Later clicks land on the same spot of the moved window.
  ASSERT_TRUE(target->wait_for("button_press", 2, 10s)) << "no clicks after the move";
  for (const auto& press : presses()) {
    EXPECT_NEAR(press.num("x"), first.num("x"), 10);
    EXPECT_NEAR(press.num("y"), first.num("y"), 10);
    EXPECT_GE(press.num("root_x") - first.num("root_x"), 140);
    EXPECT_GE(press.num("root_y") - first.num("root_y"), 70);
  }

  const auto asked = std::chrono::steady_clock::now();
  runtime::request_stop_all();
  const runtime::RuntimeResult r = run.get();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(r.status, runtime::RuntimeStatus::Aborted);
  EXPECT_EQ(r.stop_reason(), "user_stop");
  // About one sleep slice or one step; the benchmark reports the figure.
  EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace x11test
