// Matching cost of one find-and-click step: a 64x48 template in a 1920x1080 capture at the
// locate tool's six scales, serially and spread over threads, plus the capture's PNG write.
//
//   build/release/bench/perception/bench_perception [--no_heap_tuning]
//
// The figures to read are the medians (the *_median rows). Like the application, the
// benchmark tunes the heap for matching at start-up (perception::tune_heap_for_matching);
// --no_heap_tuning leaves glibc's defaults, to show what the tuning is worth.
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "perception/heap_tuning.h"
#include "perception/multi_scale.h"
#include "perception/ocv_match.h"
#include "support/temp_dir.h"

#include "support/png_mat.h"

namespace {

constexpr std::array<float, 6> kScales{1.0F, 0.75F, 1.25F, 0.5F, 1.5F, 2.0F};

bool heap_tuned = false;

// A desktop-like 1920x1080 BGRA frame: panels, outlined boxes, text and a gradient bar.
cv::Mat desktop_frame() {
  cv::Mat img(1080, 1920, CV_8UC4, cv::Scalar(236, 236, 236, 255));
  cv::RNG rng(42);
  for (int x = 0; x < img.cols; ++x) {
    img(cv::Rect(x, 0, 1, 28)).setTo(cv::Scalar(60 + x % 120, 70, 90, 255));
  }
  for (int i = 0; i < 420; ++i) {
    const cv::Rect r(rng.uniform(0, 1920), rng.uniform(28, 1080), rng.uniform(8, 300),
                     rng.uniform(8, 120));
    const cv::Scalar c(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255);
    cv::rectangle(img, r, c, rng.uniform(0, 2) == 0 ? cv::FILLED : 1);
  }
  for (int i = 0; i < 300; ++i) {
    cv::putText(img, i % 2 ? "Open file" : "Cancel",
                cv::Point(rng.uniform(0, 1900), rng.uniform(30, 1080)), cv::FONT_HERSHEY_SIMPLEX,
                0.5, cv::Scalar(20, 20, 20, 255), 1, cv::LINE_AA);
  }
  return img;
}

struct Files {
  testsupport::TempDir temp{"pavro-bench"};
  std::filesystem::path dir = temp.path();
  std::string haystack;
  std::string templ;
  cv::Mat frame;

  Files() {
    if (dir.empty()) std::abort();
    frame = desktop_frame();
    haystack = (dir / "capture.png").string();
    templ = (dir / "template.png").string();
    pavro_test::write_png(haystack, frame);  // OpenCV's default PNG settings: fastest level, RLE
    pavro_test::write_png(templ, frame(cv::Rect(904, 515, 64, 48)).clone());
  }
};

Files& files() {
  static Files f;
  return f;
}

void match(benchmark::State& state, perception::MatchExecution execution) {
  const Files& f = files();
  perception::OcvMatchResult serial{};
  perception::OcvMatchResult result{};
  if (perception::match_template_files(f.haystack.c_str(), f.templ.c_str(), kScales.data(), 6,
                                       &serial, perception::MatchExecution::Serial) != 0) {
    state.SkipWithError("serial match failed");
    return;
  }
  for (auto _ : state) {
    const int code = perception::match_template_files(f.haystack.c_str(), f.templ.c_str(),
                                                      kScales.data(), 6, &result, execution);
    benchmark::DoNotOptimize(code);
  }
  state.counters["identical_to_serial"] = std::memcmp(&serial, &result, sizeof serial) == 0 ? 1 : 0;
  state.counters["best_x"] = result.best_x;
  state.counters["best_y"] = result.best_y;
  state.counters["heap_tuned"] = heap_tuned ? 1 : 0;
}

void BM_MatchSixScales_Serial(benchmark::State& state) {
  match(state, perception::MatchExecution::Serial);
}
void BM_MatchSixScales_Parallel(benchmark::State& state) {
  match(state, perception::MatchExecution::Parallel);
}

// What the matcher pays before matching: decoding the capture and turning it grey.
void BM_ReadCaptureGray(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) {
    cv::Mat img = pavro_test::read_png(f.haystack);
    cv::Mat gray;
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
    benchmark::DoNotOptimize(gray.data);
  }
}

// One capture written as a PNG, as captures are written (fastest level, RLE).
void BM_WriteCapturePng(benchmark::State& state) {
  const Files& f = files();
  const std::string out = (f.dir / "written.png").string();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pavro_test::write_png(out, f.frame));
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
}

BENCHMARK(BM_MatchSixScales_Serial)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5);
BENCHMARK(BM_MatchSixScales_Parallel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(9);
BENCHMARK(BM_ReadCaptureGray)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_WriteCapturePng)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  bool tune = true;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no_heap_tuning") {
      tune = false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (tune) heap_tuned = perception::tune_heap_for_matching();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
