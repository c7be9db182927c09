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
  const cv::Mat pic = testsupport::desktop_picture(7);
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
  Cover cover(testsupport::desktop_picture(7));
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
