// Costs of the action tools on the simulated desktop: the executor's own overhead around a
// call, "read_screen" with and without its capture cache, and "locate_target" on a 1920x1080
// capture next to the bare matcher call it wraps.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "perception/heap_tuning.h"
#include "perception/opencv_shim.h"
#include "platform/sim/sim_platform.h"
#include "screen/capture.h"
#include "support/temp_dir.h"
#include "templates/template_root.h"
#include "tools/builtins/locate_target.h"
#include "tools/executor.h"

#include "support/png_mat.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The heap tuning the application applies at start-up for matching.
[[maybe_unused]] const bool heap_tuned = perception::tune_heap_for_matching();

// A private TMPDIR and template folder with a desktop-like capture and a template cut out
// of it; removed at exit.
struct Scratch {
  testsupport::TmpdirScope tmpdir{"pavro-bench-tools"};  // captures below TMPDIR
  fs::path root = tmpdir.path();
  std::string capture;
  Scratch() {
    if (root.empty()) std::abort();
    const fs::path captures = screen::capture_folder().value();
    fs::create_directories(captures);
    fs::permissions(captures.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(captures, fs::perms::owner_all, fs::perm_options::replace);
    templates::set_template_root(root / "templates");
    fs::create_directories(root / "templates");

    cv::Mat img(1080, 1920, CV_8UC3, cv::Scalar(236, 236, 236));
    cv::RNG rng(7);
    for (int i = 0; i < 400; ++i) {
      const cv::Rect r(rng.uniform(0, 1920), rng.uniform(0, 1080), rng.uniform(8, 240),
                       rng.uniform(8, 90));
      cv::rectangle(img, r,
                    cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)),
                    rng.uniform(0, 2) == 0 ? cv::FILLED : 1);
    }
    capture = (captures / "screen.png").string();
    pavro_test::write_png(capture, img);
    pavro_test::write_png((root / "templates" / "button.png").string(),
                          img(cv::Rect(900, 500, 64, 48)).clone());
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::shared_ptr<platform::sim::SimPlatform> desktop() {
  auto sim = std::make_shared<platform::sim::SimPlatform>();
  sim->add_window(
      {.number = 11, .pid = 42, .owner = "Editor", .title = "doc", .frame = {100, 100, 1280, 720}});
  return sim;
}

// The executor's overhead: a "wait" of 0 ms, with the trace switch on and off (no log is set
// up, so the trace lines are filtered out early).
void BM_ExecutorWaitZero(benchmark::State& state) {
  auto sim = desktop();
  tools::ToolExecutor exec("bench", 1, sim);
  exec.trace_enabled = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(exec.invoke("wait", std::nullopt, Json{{"ms", 0}}));
}
BENCHMARK(BM_ExecutorWaitZero)->Arg(0)->Arg(1)->ArgName("trace");

// "read_screen" of a 1280x720 window: a fresh capture to PNG every time (miss) beside the
// cached answer within 300 ms (hit; the sim clock does not move).
void BM_ReadScreen(benchmark::State& state) {
  scratch();
  auto sim = desktop();
  const bool hit = state.range(0) != 0;
  tools::ToolExecutor exec("bench", 1, sim);
  tools::WindowGuardSpec w;
  w.hwnd = 11;
  w.pid = 42;
  exec.window_guard = w;
  for (auto _ : state) {
    if (!hit) {
      state.PauseTiming();
      exec = tools::ToolExecutor("bench", 1, sim);  // a new, empty cache
      exec.window_guard = w;
      state.ResumeTiming();
    }
    auto r = exec.invoke("read_screen", std::nullopt, Json{{"mode", "window"}});
    if (!r.success) state.SkipWithError(r.error_code->c_str());
  }
}
BENCHMARK(BM_ReadScreen)->Arg(0)->Arg(1)->ArgName("hit")->Unit(benchmark::kMillisecond);

// "locate_target" of a 64x48 template in a 1920x1080 capture, with and without the colour
// gate, beside the bare matcher call at the same scales.
void BM_LocateTarget(benchmark::State& state) {
  Scratch& s = scratch();
  auto sim = desktop();
  tools::ToolExecutor exec("bench", 1, sim);
  Json args = {{"image_ref", s.capture}, {"template_id", "button"}, {"threshold", 0.8}};
  if (state.range(0) != 0) args["color_gate"] = {{"enabled", true}};
  for (auto _ : state) {
    auto r = exec.invoke("locate_target", std::nullopt, args);
    if (!r.success) state.SkipWithError(r.error_code->c_str());
  }
}
BENCHMARK(BM_LocateTarget)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("color_gate")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BareMatcher(benchmark::State& state) {
  Scratch& s = scratch();
  const std::string tpl = (s.root / "templates" / "button.png").string();
  for (auto _ : state)
    benchmark::DoNotOptimize(perception::match_template_multi_scale(
        s.capture, tpl, tools::builtins::locate_target::kScales));
}
BENCHMARK(BM_BareMatcher)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
