// Cost of one capture to PNG of a 1920x1080 display through screen::capture_window: the
// window frame, the pixels, the private capture folder, PNG encoding and the exclusive write
// and rename of the file.
//
//   scripts/xvfb-session build/release/bench/capture/bench_capture
//
// BM_CaptureToPng_X11 captures the main monitor of the X server, covered by a desktop-like
// picture (so the PNG compresses like a real screen, not like a blank one);
// BM_CaptureToPng_Sim renders the same picture in the simulated desktop, which leaves the
// X server out. Read the *_median rows (ms); `png_bytes` is the size of one file.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/sim/sim_platform.h"
#include "platform/x11/x11_platform.h"
#include "screen/capture.h"
#include "support/screen_cover.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A desktop-like 1920x1080 BGRA picture: a title bar, filled and outlined boxes, text.
cv::Mat desktop_picture() {
  cv::Mat img(1080, 1920, CV_8UC4, cv::Scalar(236, 236, 236, 255));
  cv::RNG rng(7);
  for (int x = 0; x < img.cols; ++x)
    img(cv::Rect(x, 0, 1, 28)).setTo(cv::Scalar(60 + x % 120, 70, 90, 255));
  for (int i = 0; i < 420; ++i) {
    const cv::Rect r(rng.uniform(0, 1920), rng.uniform(28, 1080), rng.uniform(8, 300),
                     rng.uniform(8, 120));
    cv::rectangle(img, r,
                  cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255),
                  rng.uniform(0, 2) == 0 ? cv::FILLED : 1);
  }
  for (int i = 0; i < 300; ++i)
    cv::putText(img, i % 2 ? "Open file" : "Cancel",
                cv::Point(rng.uniform(0, 1900), rng.uniform(30, 1080)), cv::FONT_HERSHEY_SIMPLEX,
                0.5, cv::Scalar(20, 20, 20, 255), 1, cv::LINE_AA);
  return img;
}

// A private TMPDIR for the captures, removed at the end.
struct Scratch {
  testsupport::TmpdirScope tmpdir{"pavro-bench-capture"};  // captures below TMPDIR
  Scratch() {
    if (tmpdir.path().empty()) std::abort();
  }
  void clear_captures() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(screen::capture_folder().value(), ec))
      fs::remove(e.path(), ec);
  }
};

void run(benchmark::State& state, platform::Platform& p, Scratch& tmp) {
  const pavro::config::WindowGuardSpec main_display{};
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    auto r = screen::capture_window(p, main_display);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    state.PauseTiming();
    bytes = fs::file_size(r->image_ref);
    tmp.clear_captures();
    state.ResumeTiming();
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

void BM_CaptureToPng_Sim(benchmark::State& state) {
  Scratch tmp;
  platform::sim::SimPlatform sim;
  const cv::Mat pic = desktop_picture();
  platform::Image content;
  content.width = 1920;
  content.height = 1080;
  content.bytes_per_row = 1920 * 4;
  content.data.assign(pic.data, pic.data + pic.total() * 4);
  sim.add_window(platform::sim::SimWindow{.number = 1,
                                          .pid = 2,
                                          .owner = "Desktop",
                                          .frame = {0, 0, 1920, 1080},
                                          .content = std::move(content)});
  run(state, sim, tmp);
}

using Cover = testsupport::ScreenCover;

void BM_CaptureToPng_X11(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run under scripts/xvfb-session");
    return;
  }
  auto p = platform::x11::X11Platform::create("");
  if (!p) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  Scratch tmp;
  Cover cover(desktop_picture());
  if (!cover.ok) {
    state.SkipWithError("cannot cover the display with the picture");
    return;
  }
  run(state, **p, tmp);
}

BENCHMARK(BM_CaptureToPng_X11)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5);
BENCHMARK(BM_CaptureToPng_Sim)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
