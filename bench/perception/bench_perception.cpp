// Matching cost of one find-and-click step: a 64x48 template in a 1920x1080 capture at the
// locate tool's six scales, serially, spread over threads and coarse to fine, plus the
// capture's PNG write. First, unless --no_corpus is given, a corpus of 200 generated
// screen/template pairs (desktops, text pages, gradients, grids of identical widgets with
// near-duplicates, the six scales, absent and flat templates) is matched coarse to fine and
// by the plain full search (one whole-image correlation per scale), and every difference in
// codes, best match, top three and scores is counted, and the look-alike check is run on
// every best match to show that it leaves them alone. Then a corpus of look-alikes: keypads
// of buttons in six looks whose hover changes them, tracked tick by tick, with the right
// clicks, wrong clicks and ticks with nothing clicked of the plain best match and of the best
// match checked against its look-alikes.
//
//   build/release/bench/perception/bench_perception [--no_heap_tuning] [--no_corpus]
//                                                   [--answers FILE]
//
// The figures to read are the medians (the *_median rows). Like the application, the
// benchmark tunes the heap for matching at start-up (perception::tune_heap_for_matching);
// --no_heap_tuning leaves glibc's defaults, to show what the tuning is worth.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "perception/heap_tuning.h"
#include "perception/lookalike.h"
#include "perception/multi_scale.h"
#include "perception/ocv_match.h"
#include "support/temp_dir.h"

#include "support/png_mat.h"

namespace {

constexpr std::array<float, 6> kScales{1.0F, 0.75F, 1.25F, 0.5F, 1.5F, 2.0F};
constexpr float kDefaultThreshold = 0.75F;

bool heap_tuned = false;

// CPU time of the whole process (every thread), in milliseconds.
double cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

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

// Matches the template in the capture: read from its PNG file, or (as the runtime does with
// a capture it just made) from the captured pixels in memory.
void match(benchmark::State& state, perception::MatchExecution execution, bool from_pixels) {
  const Files& f = files();
  const perception::BgraPixels px{f.frame.data, f.frame.cols, f.frame.rows, f.frame.step[0]};
  perception::OcvMatchResult serial{};
  perception::OcvMatchResult result{};
  if (perception::match_template_files(f.haystack.c_str(), f.templ.c_str(), kScales.data(), 6,
                                       &serial, perception::MatchExecution::Serial) != 0) {
    state.SkipWithError("serial match failed");
    return;
  }
  const double cpu0 = cpu_ms();
  for (auto _ : state) {
    const int code = from_pixels
                         ? perception::match_template_pixels(px, f.templ.c_str(), kScales.data(), 6,
                                                             &result, execution)
                         : perception::match_template_files(f.haystack.c_str(), f.templ.c_str(),
                                                            kScales.data(), 6, &result, execution);
    benchmark::DoNotOptimize(code);
  }
  state.counters["process_cpu_ms"] =
      (cpu_ms() - cpu0) /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["identical_to_serial"] = std::memcmp(&serial, &result, sizeof serial) == 0 ? 1 : 0;
  state.counters["best_x"] = result.best_x;
  state.counters["best_y"] = result.best_y;
  state.counters["heap_tuned"] = heap_tuned ? 1 : 0;
}

void BM_MatchSixScales_Serial(benchmark::State& state) {
  match(state, perception::MatchExecution::Serial, false);
}
void BM_MatchSixScales_Parallel(benchmark::State& state) {
  match(state, perception::MatchExecution::Parallel, false);
}
// The step's matching: the capture's pixels in memory, threads.
void BM_MatchSixScales_ParallelFromPixels(benchmark::State& state) {
  match(state, perception::MatchExecution::Parallel, true);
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
void BM_MatchSixScales_CoarseToFine(benchmark::State& state) {
  match(state, perception::MatchExecution::CoarseToFine, true);
}
BENCHMARK(BM_MatchSixScales_CoarseToFine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(9);
BENCHMARK(BM_MatchSixScales_ParallelFromPixels)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(9);
BENCHMARK(BM_ReadCaptureGray)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_WriteCapturePng)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// ---------------------------------------------------------------------------------------
// Corpus: the fast matcher against the full search

void text_lines(cv::Mat& img, cv::RNG& rng, int lines) {
  static const char* const kWords[] = {"File", "Edit",  "View",    "Save As", "Cancel",
                                       "OK",   "Apply", "Options", "Search",  "Help"};
  for (int i = 0; i < lines; ++i) {
    std::string text;
    for (int k = rng.uniform(2, 7); k > 0; --k)
      text += std::string(kWords[rng.uniform(0, 10)]) + " ";
    const int font = rng.uniform(0, 2) == 0 ? cv::FONT_HERSHEY_SIMPLEX : cv::FONT_HERSHEY_PLAIN;
    cv::putText(img, text, cv::Point(rng.uniform(0, img.cols - 60), rng.uniform(12, img.rows)),
                font, rng.uniform(0.4, 1.1), cv::Scalar(rng.uniform(0, 90), 20, 20, 255), 1,
                cv::LINE_AA);
  }
}

// A generated screen of one of four kinds.
cv::Mat corpus_screen(int kind, int w, int h, unsigned seed) {
  cv::RNG rng(seed);
  cv::Mat img(h, w, CV_8UC4, cv::Scalar(236, 236, 236, 255));
  switch (kind) {
    case 0:  // desktop: panels, boxes, text
      for (int i = 0; i < w * h / 5000; ++i) {
        const cv::Rect r(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(8, 300),
                         rng.uniform(8, 120));
        cv::rectangle(
            img, r, cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256), 255),
            rng.uniform(0, 2) == 0 ? cv::FILLED : 1);
      }
      text_lines(img, rng, w * h / 7000);
      break;
    case 1:  // text page
      text_lines(img, rng, h / 6);
      break;
    case 2:  // gradients with a few widgets
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          img.at<cv::Vec4b>(y, x) =
              cv::Vec4b(static_cast<uchar>(x * 255 / w), static_cast<uchar>(y * 255 / h),
                        static_cast<uchar>((x + y) * 127 / (w + h) + 64), 255);
        }
      }
      for (int i = 0; i < 40; ++i) {
        const cv::Rect r(rng.uniform(0, w - 100), rng.uniform(0, h - 60), rng.uniform(20, 100),
                         rng.uniform(12, 60));
        cv::rectangle(img, r, cv::Scalar(250, 250, 250, 255), cv::FILLED);
        cv::putText(img, "Go", r.tl() + cv::Point(4, r.height - 4), cv::FONT_HERSHEY_SIMPLEX, 0.4,
                    cv::Scalar(10, 10, 10, 255), 1, cv::LINE_AA);
      }
      break;
    default: {  // a grid of identical widgets, a few of them slightly different
      const int cw = 96, ch = 64;
      for (int gy = 0; gy + ch <= h; gy += ch + 8) {
        for (int gx = 0; gx + cw <= w; gx += cw + 8) {
          const cv::Rect r(gx, gy, cw, ch);
          cv::rectangle(img, r, cv::Scalar(200, 170, 120, 255), cv::FILLED);
          cv::rectangle(img, r, cv::Scalar(90, 60, 30, 255), 1);
          cv::circle(img, r.tl() + cv::Point(24, 28), 14, cv::Scalar(40, 120, 220, 255), cv::FILLED,
                     cv::LINE_AA);
          cv::putText(img, "Item", r.tl() + cv::Point(44, 36), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                      cv::Scalar(20, 20, 20, 255), 1, cv::LINE_AA);
          if (rng.uniform(0, 9) == 0) {  // a near-duplicate
            img.at<cv::Vec4b>(gy + rng.uniform(2, ch - 2), gx + rng.uniform(2, cw - 2)) =
                cv::Vec4b(0, 0, 0, 255);
          }
        }
      }
      break;
    }
  }
  return img;
}

struct CorpusPair {
  int screen = 0;
  std::string templ;
  std::string what;
};

struct CorpusScreen {
  cv::Mat bgra;
};

// 10 screens x 20 templates: cut-outs at scale 1, cut-outs resized so that they match at
// one of the other five scales, noisy cut-outs, widgets of the grid (many equal places),
// templates from another screen, a flat template, tiny and large ones.
void build_corpus(const std::filesystem::path& dir, std::vector<CorpusScreen>& screens,
                  std::vector<CorpusPair>& pairs) {
  const struct {
    int kind, w, h;
  } kScreens[] = {{0, 1920, 1080}, {1, 1280, 800}, {2, 1280, 720},  {3, 1280, 720}, {0, 1280, 720},
                  {1, 1024, 768},  {2, 1024, 768}, {3, 1920, 1080}, {0, 1024, 640}, {1, 1280, 720}};
  for (int i = 0; i < 10; ++i) {
    screens.push_back({corpus_screen(kScreens[i].kind, kScreens[i].w, kScreens[i].h, 100 + i)});
  }
  cv::RNG rng(7);
  int n = 0;
  auto add = [&](int screen, const cv::Mat& t, const std::string& what) {
    const std::string path = (dir / ("t" + std::to_string(n++) + ".png")).string();
    pavro_test::write_png(path, t);
    pairs.push_back({screen, path, what});
  };
  const float others[] = {0.75F, 1.25F, 0.5F, 1.5F, 2.0F};
  for (int s = 0; s < 10; ++s) {
    const cv::Mat& img = screens[s].bgra;
    auto cut = [&](int w, int h) {
      const cv::Rect r(rng.uniform(0, img.cols - w), rng.uniform(0, img.rows - h), w, h);
      return img(r).clone();
    };
    const cv::Size sizes[] = {{64, 48}, {32, 24}, {100, 40}, {48, 48}, {80, 30}};
    for (const cv::Size& sz : sizes) add(s, cut(sz.width, sz.height), "cut");
    for (const float f : others) {
      const cv::Mat src = cut(cvRound(64 * f), cvRound(48 * f));
      cv::Mat t;
      cv::resize(src, t, cv::Size(64, 48), 0, 0, f > 1.0F ? cv::INTER_AREA : cv::INTER_LINEAR);
      add(s, t, "scaled");
    }
    for (int k = 0; k < 2; ++k) {
      cv::Mat t = cut(60, 40);
      cv::Mat noise(t.size(), t.type());
      rng.fill(noise, cv::RNG::NORMAL, 0, 6);
      cv::add(t, noise, t);
      add(s, t, "noisy");
    }
    add(s, img(cv::Rect(0, 0, 96, 64)).clone(), "widget");
    add(s, img(cv::Rect(104, 0, 50, 40)).clone(), "widget part");
    add(s, screens[(s + 3) % 10].bgra(cv::Rect(200, 150, 64, 48)).clone(), "absent");
    add(s, cv::Mat(40, 60, CV_8UC4, cv::Scalar(236, 236, 236, 255)), "flat");
    add(s, cut(8, 6), "tiny");
    add(s, cut(16, 16), "icon");
    add(s, cut(120, 20), "line");
    add(s, cut(400, 300), "large");
  }
}

// Where run_corpus writes each pair's full-search answer, one line a pair (--answers FILE):
// to compare two builds' finds pair by pair.
std::string answers_file;

void run_corpus() {
  testsupport::TempDir temp{"pavro-corpus"};
  std::string answers;
  std::vector<CorpusScreen> screens;
  std::vector<CorpusPair> pairs;
  build_corpus(temp.path(), screens, pairs);
  int codes = 0, top1 = 0, top3 = 0, scores = 0, whole = 0, ok = 0, checked = 0, moved = 0;
  int no_detail = 0;
  double max_score_diff = 0.0;
  std::vector<double> fast_ms, full_ms;
  double fast_cpu = 0.0, full_cpu = 0.0;
  for (const CorpusPair& pair : pairs) {
    const cv::Mat& img = screens[pair.screen].bgra;
    const perception::BgraPixels px{img.data, img.cols, img.rows, img.step[0]};
    perception::OcvMatchResult full{}, fast{};
    auto timed = [&](perception::MatchExecution how, perception::OcvMatchResult& out,
                     std::vector<double>& wall, double& cpu) {
      const double c0 = cpu_ms();
      const auto t0 = std::chrono::steady_clock::now();
      const int code =
          perception::match_template_pixels(px, pair.templ.c_str(), kScales.data(), 6, &out, how);
      wall.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      cpu += cpu_ms() - c0;
      return code;
    };
    const int full_code = timed(perception::MatchExecution::Serial, full, full_ms, full_cpu);
    const int fast_code = timed(perception::MatchExecution::CoarseToFine, fast, fast_ms, fast_cpu);
    if (full_code == 0) ++ok;
    if (full_code == perception::OCV_MATCH_TEMPLATE_NO_DETAIL) ++no_detail;
    {
      char line[256];
      std::snprintf(line, sizeof line, "%zu %s code=%d best=%d,%d %dx%d@%.2f score=%.6f\n",
                    static_cast<std::size_t>(&pair - pairs.data()), pair.what.c_str(), full_code,
                    full_code == 0 ? full.best_x : 0, full_code == 0 ? full.best_y : 0,
                    full_code == 0 ? full.best_w : 0, full_code == 0 ? full.best_h : 0,
                    full_code == 0 ? full.best_scale : 0.0F,
                    full_code == 0 ? full.best_score : 0.0F);
      answers += line;
    }
    if (full_code != fast_code) {
      ++codes;
      std::printf("corpus: code differs (%d vs %d) for %s %s\n", fast_code, full_code,
                  pair.what.c_str(), pair.templ.c_str());
      continue;
    }
    if (full_code != 0) continue;
    // The look-alike check must leave the corpus's answers alone: a best match at the
    // default threshold stays where it is.
    if (full.best_score >= kDefaultThreshold) {
      ++checked;
      const auto v = perception::verify_best_match(
          px, pair.templ.c_str(), {full.best_x, full.best_y, full.best_w, full.best_h},
          kDefaultThreshold, std::nullopt);
      if (v && (v->box.x != full.best_x || v->box.y != full.best_y)) {
        ++moved;
        std::printf("corpus: the look-alike check moves %s %s from %d,%d to %d,%d (%s)\n",
                    pair.what.c_str(), pair.templ.c_str(), full.best_x, full.best_y, v->box.x,
                    v->box.y, std::string(perception::to_string(v->rule)).c_str());
      }
    }
    const bool same_top1 = full.best_x == fast.best_x && full.best_y == fast.best_y &&
                           full.best_w == fast.best_w && full.best_h == fast.best_h &&
                           full.best_scale == fast.best_scale;
    if (!same_top1) {
      ++top1;
      std::printf("corpus: best match differs for %s: %d,%d@%.2f vs %d,%d@%.2f\n",
                  pair.what.c_str(), fast.best_x, fast.best_y, fast.best_scale, full.best_x,
                  full.best_y, full.best_scale);
    }
    if (full.topk_count != fast.topk_count ||
        std::memcmp(full.topk, fast.topk, sizeof(perception::Candidate) * full.topk_count) != 0) {
      ++top3;
    }
    if (full.best_score != fast.best_score) ++scores;
    for (int k = 0; k < std::min(full.topk_count, fast.topk_count); ++k) {
      max_score_diff = std::max(
          max_score_diff, std::fabs(static_cast<double>(full.topk[k].score) - fast.topk[k].score));
    }
    if (std::memcmp(&full, &fast, sizeof full) != 0) ++whole;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf(
      "corpus: pairs=%zu matched=%d refused_without_detail=%d differing: codes=%d best=%d "
      "top3=%d best_score=%d whole_result=%d max_score_diff=%g\n",
      pairs.size(), ok, no_detail, codes, top1, top3, scores, whole, max_score_diff);
  if (!answers_file.empty()) {
    std::FILE* f = std::fopen(answers_file.c_str(), "w");
    if (f != nullptr) {
      std::fwrite(answers.data(), 1, answers.size(), f);
      std::fclose(f);
    }
  }
  std::printf(
      "corpus: full search median_ms=%.1f cpu_ms_per_pair=%.1f | fast median_ms=%.1f "
      "cpu_ms_per_pair=%.1f\n",
      median(full_ms), full_cpu / pairs.size(), median(fast_ms), fast_cpu / pairs.size());
  std::printf("corpus: look-alike check on %d best matches at %.2f: moved=%d\n", checked,
              kDefaultThreshold, moved);
}

// ---- Look-alikes: buttons whose own look changes under the pointer ----------------------
//
// A calculator-like keypad of 16 buttons drawn in six looks, each with its own hover: a
// thick dark border (Xaw), a lighter face (Motif), a brighter gradient and darker border
// (GTK), a lighter face with an accent border (a dark theme), a tinted face with an accent
// border (web), a dotted focus ring (Qt). For every look and every button as the target
// (its template captured with the pointer elsewhere), a tracking run of five ticks is played
// out as the application would: match, click the answer, and the clicked button is hovered
// from then on, since the pointer rests on it. Three scenes: the pointer elsewhere at first;
// the pointer on the target from the start; the window moved after the first click (the
// pointer stays where it was, over another button). Each tick counts a right click, a wrong
// click or nothing, for the plain best match and for the best match checked against its
// look-alikes (perception::verify_best_match).

constexpr int kKeys = 16;
constexpr int kButtonW = 64, kButtonH = 48, kGap = 6;
constexpr const char* kLabels[kKeys] = {"7", "8", "9", "/", "4", "5", "6", "*",
                                        "1", "2", "3", "-", "0", ".", "=", "+"};
constexpr const char* kLooks[] = {"xaw-border",  "motif-face", "gtk-gradient",
                                  "dark-accent", "web-tint",   "qt-focus-ring"};
constexpr int kLookCount = 6;

cv::Rect key_rect(int key, cv::Point origin) {
  return {origin.x + (key % 4) * (kButtonW + kGap), origin.y + (key / 4) * (kButtonH + kGap),
          kButtonW, kButtonH};
}

void draw_button(cv::Mat& img, const cv::Rect& r, int look, bool hover, const char* label) {
  const auto grey = [](int v) { return cv::Scalar(v, v, v, 255); };
  cv::Scalar text = grey(20);
  switch (look) {
    case 0:  // flat face, thin border; hover: a thick dark border
      img(r).setTo(grey(235));
      cv::rectangle(img, r, hover ? grey(10) : grey(120), hover ? 4 : 1);
      break;
    case 1:  // bevelled; hover: the face lightens
      img(r).setTo(grey(hover ? 218 : 190));
      cv::rectangle(img, r, grey(250), 2);
      cv::line(img, {r.x, r.y + r.height - 1}, {r.x + r.width - 1, r.y + r.height - 1}, grey(90),
               2);
      cv::line(img, {r.x + r.width - 1, r.y}, {r.x + r.width - 1, r.y + r.height - 1}, grey(90), 2);
      break;
    case 2:  // vertical gradient; hover: brighter, darker border
      for (int y = 0; y < r.height; ++y)
        img(cv::Rect(r.x, r.y + y, r.width, 1))
            .setTo(grey((hover ? 255 : 245) - (hover ? 20 : 30) * y / r.height));
      cv::rectangle(img, r, hover ? grey(95) : grey(165), 1);
      break;
    case 3:  // dark; hover: lighter face and an accent border
      img(r).setTo(grey(hover ? 78 : 55));
      cv::rectangle(img, r, hover ? cv::Scalar(215, 120, 0, 255) : grey(85), hover ? 2 : 1);
      text = grey(240);
      break;
    case 4:  // outlined; hover: tinted face and an accent border
      img(r).setTo(hover ? cv::Scalar(251, 236, 222, 255) : grey(255));
      cv::rectangle(img, r, hover ? cv::Scalar(215, 120, 0, 255) : grey(200), hover ? 2 : 1);
      break;
    default:  // hover: a lighter face and a dotted focus ring inside the border
      img(r).setTo(grey(hover ? 240 : 225));
      cv::rectangle(img, r, grey(140), 1);
      if (hover) {
        const cv::Rect ring(r.x + 3, r.y + 3, r.width - 6, r.height - 6);
        for (int x = ring.x; x < ring.x + ring.width; x += 2) {
          img.at<cv::Vec4b>(ring.y, x) = cv::Vec4b(30, 30, 30, 255);
          img.at<cv::Vec4b>(ring.y + ring.height - 1, x) = cv::Vec4b(30, 30, 30, 255);
        }
        for (int y = ring.y; y < ring.y + ring.height; y += 2) {
          img.at<cv::Vec4b>(y, ring.x) = cv::Vec4b(30, 30, 30, 255);
          img.at<cv::Vec4b>(y, ring.x + ring.width - 1) = cv::Vec4b(30, 30, 30, 255);
        }
      }
      break;
  }
  int base = 0;
  const cv::Size ts = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.9, 2, &base);
  cv::putText(img, label, {r.x + (r.width - ts.width) / 2, r.y + (r.height + ts.height) / 2},
              cv::FONT_HERSHEY_SIMPLEX, 0.9, text, 2, cv::LINE_AA);
}

// The keypad window on a desktop: `hovered` is the button under the pointer (-1: none).
cv::Mat keypad(int look, int hovered, cv::Point origin) {
  cv::Mat img(420, 520, CV_8UC4, cv::Scalar(200, 205, 210, 255));
  const cv::Rect window(origin.x - 12, origin.y - 40, 4 * kButtonW + 3 * kGap + 24,
                        4 * kButtonH + 3 * kGap + 52);
  img(window).setTo(look == 3 ? cv::Scalar(40, 40, 40, 255) : cv::Scalar(226, 226, 226, 255));
  img(cv::Rect(window.x, window.y, window.width, 28)).setTo(cv::Scalar(120, 90, 60, 255));
  for (int k = 0; k < kKeys; ++k)
    draw_button(img, key_rect(k, origin), look, k == hovered, kLabels[k]);
  return img;
}

struct Tally {
  int right = 0, wrong = 0, nothing = 0;
};

// The button whose rectangle holds the point, or -1.
int key_at(cv::Point p, cv::Point origin) {
  for (int k = 0; k < kKeys; ++k)
    if (key_rect(k, origin).contains(p)) return k;
  return -1;
}

void run_lookalike_corpus() {
  testsupport::TempDir temp{"pavro-lookalike"};
  const cv::Point home(40, 70), moved(110, 124);  // moved: one button right and down
  const char* scenes[] = {"pointer elsewhere first", "pointer on the target", "window moved"};
  Tally totals[3][2];
  Tally per_look[kLookCount][2];
  for (int look = 0; look < kLookCount; ++look) {
    const cv::Mat plain = keypad(look, -1, home);
    for (int target = 0; target < kKeys; ++target) {
      const cv::Rect tr = key_rect(target, home);
      const cv::Rect cut(tr.x - 2, tr.y - 2, tr.width + 4, tr.height + 4);
      const std::string tpath =
          (temp.path() / ("l" + std::to_string(look) + "k" + std::to_string(target) + ".png"))
              .string();
      pavro_test::write_png(tpath, plain(cut).clone());
      for (int scene = 0; scene < 3; ++scene) {
        for (int checked = 0; checked < 2; ++checked) {
          cv::Point origin = home;
          cv::Point pointer(5, 5);  // a screen point, away from the keypad
          if (scene == 1) pointer = {tr.x + tr.width / 2, tr.y + tr.height / 2};
          std::optional<perception::MatchBox> last_click;  // relative to the window origin
          Tally& t = totals[scene][checked];
          Tally& l = per_look[look][checked];
          for (int tick = 0; tick < 5; ++tick) {
            if (scene == 2 && tick == 1) origin = moved;
            const cv::Mat screen = keypad(look, key_at(pointer, origin), origin);
            const perception::BgraPixels px{screen.data, screen.cols, screen.rows, screen.step[0]};
            perception::OcvMatchResult m{};
            const int code = perception::match_template_pixels(
                px, tpath.c_str(), kScales.data(), 6, &m, perception::MatchExecution::Parallel);
            std::optional<perception::MatchBox> last;
            if (last_click)
              last = perception::MatchBox{last_click->x + origin.x, last_click->y + origin.y,
                                          last_click->w, last_click->h};
            const bool found = code == 0 && m.best_score >= kDefaultThreshold;
            // Nothing matches at the threshold: the checked run still looks at the place it
            // clicked last, as the tracking loop does.
            if (!found && !(checked && last)) {
              ++t.nothing;
              ++l.nothing;
              continue;
            }
            perception::MatchBox box =
                found ? perception::MatchBox{m.best_x, m.best_y, m.best_w, m.best_h} : *last;
            bool sure = found;
            if (checked) {
              if (const auto v = perception::verify_best_match(px, tpath.c_str(), box,
                                                               kDefaultThreshold, last)) {
                box = v->box;
                sure = v->confidence >= kDefaultThreshold;
              }
            }
            if (!sure) {
              ++t.nothing;
              ++l.nothing;
              continue;
            }
            const cv::Point click(box.x + box.w / 2, box.y + box.h / 2);
            const int hit = key_at(click, origin);
            (hit == target ? t.right : t.wrong) += 1;
            (hit == target ? l.right : l.wrong) += 1;
            pointer = click;
            last_click = perception::MatchBox{box.x - origin.x, box.y - origin.y, box.w, box.h};
          }
        }
      }
    }
  }
  const int ticks = kLookCount * kKeys * 5;
  for (int scene = 0; scene < 3; ++scene) {
    for (int checked = 0; checked < 2; ++checked) {
      const Tally& t = totals[scene][checked];
      std::printf("lookalike: %-24s %-13s ticks=%d right=%d wrong=%d nothing=%d\n", scenes[scene],
                  checked ? "checked" : "plain best", ticks, t.right, t.wrong, t.nothing);
    }
  }
  for (int look = 0; look < kLookCount; ++look) {
    std::printf(
        "lookalike: look %-14s plain best right=%d wrong=%d nothing=%d | checked right=%d "
        "wrong=%d nothing=%d\n",
        kLooks[look], per_look[look][0].right, per_look[look][0].wrong, per_look[look][0].nothing,
        per_look[look][1].right, per_look[look][1].wrong, per_look[look][1].nothing);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool tune = true;
  bool corpus = true;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no_heap_tuning") {
      tune = false;
    } else if (std::string_view(argv[i]) == "--no_corpus") {
      corpus = false;
    } else if (std::string_view(argv[i]) == "--answers" && i + 1 < argc) {
      answers_file = argv[++i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (tune) heap_tuned = perception::tune_heap_for_matching();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (corpus) {
    run_corpus();
    run_lookalike_corpus();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
