// Template matching with OpenCV: scale jobs, tiles, the coarse-to-fine plan and the
// correlation bands of one search. One file of some 670 lines on purpose: the steps share
// the search's private job and tile types and are read in order.
#include "perception/ocv_match.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <deque>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "perception/image_detail.h"
#include "perception/image_limits.h"
#include "perception/multi_scale.h"
#include "perception/png_image.h"

namespace perception {
namespace {

enum class Load { ok, unreadable, undecodable, too_large };

// Reads a PNG image as it is stored and turns it grey. Only regular files are handed to the
// decoder, so a path naming a FIFO or a device never blocks the caller, and only images
// whose header declares at most kMaxImagePixels pixels.
cv::Mat load_gray(const char* path, Load& state) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec)) {
    state = Load::unreadable;
    return {};
  }
  if (image_too_large(path)) {
    state = Load::too_large;
    return {};
  }
  std::optional<png::Image> decoded = png::read_file(path);
  if (!decoded) {
    state = Load::undecodable;  // the file is there, but not a whole image
    return {};
  }
  state = Load::ok;
  const cv::Mat image(decoded->height, decoded->width,
                      CV_MAKETYPE(decoded->depth == 16 ? CV_16U : CV_8U, decoded->channels),
                      decoded->data.data(), decoded->row_bytes());
  if (image.channels() > 1) {
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    return gray;
  }
  return image.clone();
}

// The maximum of a correlation map and its first position in row order.
struct MapMax {
  double value = 0.0;
  cv::Point loc;
};

MapMax first_max(const cv::Mat& map) {
  MapMax m;
  cv::minMaxLoc(map, nullptr, &m.value, nullptr, &m.loc);
  // The library reports a position of the maximum; make it the first one in row order.
  const auto target = static_cast<float>(m.value);
  for (int y = 0; y <= m.loc.y; ++y) {
    const float* row = map.ptr<float>(y);
    const int end = y == m.loc.y ? m.loc.x : map.cols;
    for (int x = 0; x < end; ++x) {
      if (row[x] == target) {
        m.loc = {x, y};
        return m;
      }
    }
  }
  return m;
}

// Whether `a` is the first maximum of a map of which `b` is another part: the higher score,
// or on equal scores the earlier position in row order.
bool comes_first(const MapMax& a, const MapMax& b) {
  if (a.value != b.value) return a.value > b.value;
  return a.loc.y != b.loc.y ? a.loc.y < b.loc.y : a.loc.x < b.loc.x;
}

// Whether an 8-bit grey template has detail to find (image_detail.h). Correlation of one
// without it scores alike everywhere, so it is never matched.
bool has_detail(const cv::Mat& grey) {
  return grey.depth() != CV_8U || grey.channels() != 1 ||
         grey_stddev(grey.data, grey.cols, grey.rows, grey.step) >= kMinDetailStdDev;
}

// What the normalisation needs of one scaled template.
struct TemplateStats {
  bool flat = false;  // no variance: no placement has a defined score
  double mean = 0.0;
  double norm = 0.0;  // standard deviation times the square root of the area
  double inv_area = 0.0;
};

TemplateStats template_stats(const cv::Mat& templ) {
  TemplateStats st;
  cv::Scalar mean, sdv;
  cv::meanStdDev(templ, mean, sdv);
  st.inv_area = 1.0 / (static_cast<double>(templ.rows) * templ.cols);
  const double var = sdv[0] * sdv[0] + sdv[1] * sdv[1] + sdv[2] * sdv[2] + sdv[3] * sdv[3];
  st.flat = var < DBL_EPSILON;
  st.mean = mean[0];
  st.norm = std::sqrt(var) / std::sqrt(st.inv_area);
  return st;
}

// What the normalisation needs of a searched image: its integral images (sums and sums of
// squares, exact in doubles for 8-bit pixels), made once per frame and shared by every scale
// and tile.
struct FrameSums {
  cv::Mat sum;    // CV_64F, (rows + 1) x (cols + 1)
  cv::Mat sqsum;  // CV_64F
};

FrameSums frame_sums(const cv::Mat& image) {
  FrameSums sums;
  cv::integral(image, sums.sum, sums.sqsum, CV_64F, CV_64F);
  return sums;
}

// Turns a raw cross-correlation map (TM_CCORR) of a one-channel template into normalised
// correlation coefficients, in place: the arithmetic of TM_CCOEFF_NORMED, operation for
// operation, so the scores are bitwise the library's. Map element (i, j) stands for the
// placement at `origin` + (j, i) of the image the sums were made of.
void normalise(cv::Mat& map, cv::Point origin, const FrameSums& sums, cv::Size templ,
               const TemplateStats& st) {
  if (st.flat) {
    // Not reached: a template without detail is never matched. Were it, no place would be
    // told from another, and none may be answered as found.
    map.setTo(cv::Scalar::all(0));
    return;
  }
  const int tw = templ.width;
  const int th = templ.height;
  for (int i = 0; i < map.rows; ++i) {
    float* row = map.ptr<float>(i);
    const double* s_top = sums.sum.ptr<double>(origin.y + i) + origin.x;
    const double* s_bottom = sums.sum.ptr<double>(origin.y + i + th) + origin.x;
    const double* q_top = sums.sqsum.ptr<double>(origin.y + i) + origin.x;
    const double* q_bottom = sums.sqsum.ptr<double>(origin.y + i + th) + origin.x;
    for (int j = 0; j < map.cols; ++j) {
      double num = row[j];
      const double wnd_sum = s_top[j] - s_top[j + tw] - s_bottom[j] + s_bottom[j + tw];
      const double wnd_mean2 = (wnd_sum * wnd_sum) * st.inv_area;
      num -= wnd_sum * st.mean;
      const double wnd_sum2 = q_top[j] - q_top[j + tw] - q_bottom[j] + q_bottom[j + tw];
      const double diff2 = std::max(wnd_sum2 - wnd_mean2, 0.0);
      // A window with (nearly) no variance has no defined score: rounding alone decides it.
      const double den =
          diff2 <= std::min(0.5, 10 * FLT_EPSILON * wnd_sum2) ? 0.0 : std::sqrt(diff2) * st.norm;
      if (std::fabs(num) < den) {
        num /= den;
      } else if (std::fabs(num) < den * 1.125) {
        num = num > 0 ? 1 : -1;
      } else {
        num = 0;
      }
      row[j] = static_cast<float>(num);
    }
  }
}

// Correlates the part of `image` that map rows `rows` and columns `cols` need with `templ`
// and normalises it: `out` becomes that part of the image's TM_CCOEFF_NORMED map. When
// `rows` and `cols` are bands of correlation_row_bands and correlation_col_bands, every
// value is bitwise the one of the whole-image call.
void correlate_part(const cv::Mat& image, const FrameSums& sums, const cv::Mat& templ,
                    const TemplateStats& st, RowBand rows, RowBand cols, cv::Mat& out) {
  const cv::Mat part = image(cv::Range(rows.first, rows.first + rows.count + templ.rows - 1),
                             cv::Range(cols.first, cols.first + cols.count + templ.cols - 1));
  cv::matchTemplate(part, templ, out, cv::TM_CCORR);
  normalise(out, {cols.first, rows.first}, sums, templ.size(), st);
}

// The side the library's resize gives for a factor: source size times factor, rounded to
// the nearest integer and saturated.
int scaled_side(int side, float scale) {
  return cv::saturate_cast<int>(static_cast<double>(side) * static_cast<double>(scale));
}

// ---------------------------------------------------------------------------------------
// The search
//
// The exact correlation map of one scale is cut into tiles: the blocks of the library's
// block-wise DFT correlation (a last, partial block joined to the one before it), so that each
// tile, correlated on its own, repeats the whole-image call's arithmetic bit for bit. The
// full search computes every tile. The coarse-to-fine search first matches every scale at
// half size, where a correlation costs about a quarter, and gives each tile a bound: the
// best half-size score near the tile plus a slack for what the finer pixels can add. It then
// computes exact tiles, best bound first, until every tile left out has a bound below the
// best exact score found over all scales. Every tile whose bound reaches it is computed, so
// where the half-size evidence is not decisive (many places score alike, nothing scores
// well) the search becomes the full search. The best match is the full search's; the other
// scales' entries are the best of their tiles computed, which is their full-search entry
// whenever that lies in a computed tile.

// What the finer pixels can add to a half-size score, at least. A copy of the template at an
// odd position scores about the template's shift_stability at half size, so its slack is the
// rest up to 1 plus this margin, and never below this.
constexpr double kSlackMargin = 0.1;
constexpr double kMinSlack = 0.15;
// A scale is searched at half size only when its half-size template keeps at least this many
// pixels on each side, its exact map has more tiles than this, and a copy of it moved by a
// pixel still scores this at half size (shift_stability).
constexpr int kMinCoarseSide = 8;
constexpr std::size_t kMinCoarseTiles = 2;
constexpr double kMinShiftStability = 0.3;

// How well the template's half-size picture survives a move by one pixel: the lowest
// correlation between its half-size picture and the half-size picture of the template moved
// one pixel across, down, or both. A copy of the template at an odd position of the haystack
// looks like the moved picture at half size, so the half-size score of such a copy is about
// this; fine stripes, one-pixel lines and checks make it low.
double shift_stability(const cv::Mat& templ) {
  const int w = (templ.cols - 1) / 2 * 2;
  const int h = (templ.rows - 1) / 2 * 2;
  if (w < 2 || h < 2) return 0.0;
  cv::Mat base;
  cv::Mat moved;
  cv::Mat score;
  cv::resize(templ(cv::Rect(0, 0, w, h)), base, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
  double worst = 1.0;
  for (const cv::Point shift : {cv::Point(1, 0), cv::Point(0, 1), cv::Point(1, 1)}) {
    cv::resize(templ(cv::Rect(shift.x, shift.y, w, h)), moved, base.size(), 0, 0, cv::INTER_AREA);
    cv::matchTemplate(moved, base, score, cv::TM_CCOEFF_NORMED);
    worst = std::min(worst, static_cast<double>(score.at<float>(0, 0)));
  }
  return worst;
}

struct ScaleJob {
  float scale = 0.0F;
  cv::Mat templ;
  TemplateStats stats;
  cv::Size map;                  // size of the exact correlation map
  std::vector<RowBand> rows;     // tile rows (bands of map rows)
  std::vector<RowBand> cols;     // tile columns (bands of map columns)
  std::vector<MapMax> tile_max;  // per tile, rows * cols.size() + col
  std::vector<char> done;        // per tile: computed
  // Half-size search.
  bool coarse = false;
  cv::Mat coarse_templ;
  TemplateStats coarse_stats;
  std::vector<RowBand> coarse_rows;  // bands of the half-size map
  cv::Mat coarse_map;
  double slack = 0.0;
  std::vector<double> bound;  // per tile: no score in it is above this
  // The answer.
  bool any = false;
  MapMax max;

  std::size_t tiles() const { return rows.size() * cols.size(); }
};

// The searched image at full and half size with what normalisation needs of both.
struct Frame {
  const cv::Mat& image;
  FrameSums sums;
  cv::Mat half;
  FrameSums half_sums;
};

// Runs tasks(i, scratch) for i in [0, count) on the caller's thread and a few helpers; every
// thread has its own scratch map. Rethrows when a task failed.
template <class Fn>
void run_tasks(std::size_t count, Fn&& task) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&]() noexcept {
    cv::Mat scratch;  // reused by this thread's tasks
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        task(i, scratch);
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };
  const unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>(count, hardware) - 1;
  {
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer helpers; the caller still works through every task
      }
    }
    work();
  }  // joins the helpers
  if (failed.load()) throw std::runtime_error("a matching task failed");
}

// One piece of work: an exact tile of a scale, or a band of a scale's half-size map.
struct Task {
  ScaleJob* job = nullptr;
  bool coarse = false;
  std::size_t index = 0;  // tile, or half-size band
  double cost = 0.0;
};

// Block-wise DFT work grows with the area correlated and, slowly, with the template.
double task_cost(const ScaleJob& job, bool coarse, std::size_t index) {
  if (coarse) {
    const RowBand b = job.coarse_rows[index];
    return static_cast<double>(b.count + job.coarse_templ.rows - 1) *
           (job.coarse_map.cols + job.coarse_templ.cols - 1) *
           std::log2(static_cast<double>(job.coarse_templ.total()) + 2.0);
  }
  const RowBand r = job.rows[index / job.cols.size()];
  const RowBand c = job.cols[index % job.cols.size()];
  return static_cast<double>(r.count + job.templ.rows - 1) * (c.count + job.templ.cols - 1) *
         std::log2(static_cast<double>(job.templ.total()) + 2.0);
}

void run(const Frame& frame, std::vector<Task> tasks) {
  for (Task& t : tasks) t.cost = task_cost(*t.job, t.coarse, t.index);
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const Task& a, const Task& b) { return a.cost > b.cost; });
  run_tasks(tasks.size(), [&](std::size_t i, cv::Mat& scratch) {
    const Task& t = tasks[i];
    ScaleJob& job = *t.job;
    if (t.coarse) {
      const RowBand band = job.coarse_rows[t.index];
      cv::Mat out = job.coarse_map.rowRange(band.first, band.first + band.count);
      correlate_part(frame.half, frame.half_sums, job.coarse_templ, job.coarse_stats, band,
                     {0, job.coarse_map.cols}, out);
      return;
    }
    const RowBand rows = job.rows[t.index / job.cols.size()];
    const RowBand cols = job.cols[t.index % job.cols.size()];
    correlate_part(frame.image, frame.sums, job.templ, job.stats, rows, cols, scratch);
    MapMax m = first_max(scratch);
    m.loc += cv::Point(cols.first, rows.first);
    job.tile_max[t.index] = m;
    job.done[t.index] = 1;
  });
}

// The first maximum over the tiles computed so far.
void merge_tiles(ScaleJob& job) {
  job.any = false;
  for (std::size_t t = 0; t < job.tiles(); ++t) {
    if (!job.done[t]) continue;
    if (!job.any || comes_first(job.tile_max[t], job.max)) job.max = job.tile_max[t];
    job.any = true;
  }
}

// For each tile, the best half-size score whose placement lies within two pixels of one of
// the tile's placements (half-size placement q stands for full-size placements 2q - 2 to
// 2q + 2; the last one also for every placement beyond), plus the slack.
void tile_bounds(ScaleJob& job) {
  const cv::Mat& c = job.coarse_map;
  // The tiles (bands) that half-size placement q reaches, along one axis.
  auto reach = [](const std::vector<RowBand>& bands, int q, int coarse_len, int full_len) {
    const int lo = std::max(0, 2 * q - 2);
    const int hi = q == coarse_len - 1 ? full_len - 1 : std::min(full_len - 1, 2 * q + 2);
    std::pair<std::size_t, std::size_t> r{bands.size(), 0};
    for (std::size_t b = 0; b < bands.size(); ++b) {
      if (bands[b].first <= hi && lo < bands[b].first + bands[b].count) {
        r.first = std::min(r.first, b);
        r.second = std::max(r.second, b);
      }
    }
    return r;
  };
  std::vector<std::pair<std::size_t, std::size_t>> col_reach(static_cast<std::size_t>(c.cols));
  for (int q = 0; q < c.cols; ++q) col_reach[q] = reach(job.cols, q, c.cols, job.map.width);
  const std::size_t ncols = job.cols.size();
  std::vector<double> row_best(ncols);
  job.bound.assign(job.tiles(), -std::numeric_limits<double>::infinity());
  for (int y = 0; y < c.rows; ++y) {
    std::fill(row_best.begin(), row_best.end(), -std::numeric_limits<double>::infinity());
    const float* row = c.ptr<float>(y);
    for (int x = 0; x < c.cols; ++x) {
      const auto [lo, hi] = col_reach[x];
      for (std::size_t b = lo; b <= hi && b < ncols; ++b)
        row_best[b] = std::max(row_best[b], static_cast<double>(row[x]));
    }
    const auto [rlo, rhi] = reach(job.rows, y, c.rows, job.map.height);
    for (std::size_t r = rlo; r <= rhi && r < job.rows.size(); ++r)
      for (std::size_t b = 0; b < ncols; ++b)
        job.bound[r * ncols + b] = std::max(job.bound[r * ncols + b], row_best[b]);
  }
  for (double& b : job.bound) b += job.slack;
}

// Cuts a scale's exact map into tiles and decides whether it is searched at half size first.
void plan(ScaleJob& job, const cv::Mat& image, const cv::Mat& half, bool coarse_to_fine) {
  job.map = {image.cols - job.templ.cols + 1, image.rows - job.templ.rows + 1};
  job.rows = correlation_row_bands(job.templ.rows, job.map.height);
  // The full search cuts only rows: fewer, wider tiles repeat the template's DFT less often.
  job.cols = coarse_to_fine ? correlation_col_bands(job.templ.cols, job.map.width)
                            : std::vector<RowBand>{};
  if (job.rows.empty()) job.rows = {{0, job.map.height}};
  if (job.cols.empty()) job.cols = {{0, job.map.width}};
  job.tile_max.assign(job.tiles(), MapMax{});
  job.done.assign(job.tiles(), 0);
  job.stats = template_stats(job.templ);
  if (!coarse_to_fine || job.stats.flat || job.tiles() <= kMinCoarseTiles || half.empty()) return;
  cv::resize(job.templ, job.coarse_templ, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  if (job.coarse_templ.cols < kMinCoarseSide || job.coarse_templ.rows < kMinCoarseSide ||
      job.coarse_templ.cols > half.cols || job.coarse_templ.rows > half.rows)
    return;
  job.coarse_stats = template_stats(job.coarse_templ);
  // Half-size scores of a template that lost its detail there bound nothing.
  if (job.coarse_stats.flat || !has_detail(job.coarse_templ)) return;
  const double stability = shift_stability(job.templ);
  if (stability < kMinShiftStability) return;
  job.slack = std::max(kMinSlack, 1.0 - stability + kSlackMargin);
  job.coarse = true;
  const cv::Size cmap{half.cols - job.coarse_templ.cols + 1, half.rows - job.coarse_templ.rows + 1};
  job.coarse_map.create(cmap, CV_32F);
  job.coarse_rows = correlation_row_bands(job.coarse_templ.rows, cmap.height);
  if (job.coarse_rows.empty()) job.coarse_rows = {{0, cmap.height}};
}

// The tiles still worth computing: those whose bound reaches the best score found so far over
// every scale, so that the best match (scale, position and score) is the full search's. Each
// other scale answers the best of its tiles computed.
void needed_tiles(std::deque<ScaleJob>& jobs, std::vector<Task>& tasks) {
  double best = -std::numeric_limits<double>::infinity();
  for (const ScaleJob& job : jobs)
    if (job.any) best = std::max(best, job.max.value);
  for (ScaleJob& job : jobs) {
    for (std::size_t t = 0; t < job.tiles(); ++t)
      if (!job.done[t] && job.bound[t] >= best) tasks.push_back({&job, false, t});
  }
}

// The plain full search: one whole-image correlation per scale, one scale after the other.
void search_whole(const cv::Mat& image, std::deque<ScaleJob>& jobs) {
  cv::Mat map;
  for (ScaleJob& job : jobs) {
    cv::matchTemplate(image, job.templ, map, cv::TM_CCOEFF_NORMED);
    job.max = first_max(map);
    job.any = true;
  }
}

void search(const cv::Mat& image, std::deque<ScaleJob>& jobs, bool coarse_to_fine) {
  Frame frame{image, frame_sums(image), {}, {}};
  if (coarse_to_fine && image.cols >= 2 * kMinCoarseSide && image.rows >= 2 * kMinCoarseSide) {
    cv::resize(image, frame.half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    frame.half_sums = frame_sums(frame.half);
  }
  std::vector<Task> tasks;
  for (ScaleJob& job : jobs) {
    plan(job, image, frame.half, coarse_to_fine);
    if (job.coarse) {
      for (std::size_t b = 0; b < job.coarse_rows.size(); ++b) tasks.push_back({&job, true, b});
    } else {
      for (std::size_t t = 0; t < job.tiles(); ++t) tasks.push_back({&job, false, t});
    }
  }
  run(frame, std::move(tasks));

  // First the tiles holding each scale's best half-size score, then whatever can still matter.
  tasks.clear();
  for (ScaleJob& job : jobs) {
    if (!job.coarse) continue;
    tile_bounds(job);
    const double top = *std::max_element(job.bound.begin(), job.bound.end());
    for (std::size_t t = 0; t < job.tiles(); ++t)
      if (job.bound[t] >= top) tasks.push_back({&job, false, t});
  }
  for (;;) {
    run(frame, std::move(tasks));
    tasks.clear();
    for (ScaleJob& job : jobs) merge_tiles(job);
    needed_tiles(jobs, tasks);
    if (tasks.empty()) break;
  }
}

std::int32_t match_loaded(const cv::Mat& haystack, const char* template_path, const float* scales,
                          std::int32_t scale_count, OcvMatchResult* out, MatchExecution execution);

std::int32_t match_impl(const char* haystack_path, const char* template_path, const float* scales,
                        std::int32_t scale_count, OcvMatchResult* out, MatchExecution execution) {
  if (haystack_path == nullptr || template_path == nullptr || scales == nullptr || out == nullptr ||
      scale_count <= 0) {
    return OCV_MATCH_BAD_ARGUMENT;
  }
  Load state = Load::unreadable;
  const cv::Mat haystack = load_gray(haystack_path, state);
  if (state == Load::too_large) return OCV_MATCH_HAYSTACK_TOO_LARGE;
  if (state != Load::ok) return OCV_MATCH_HAYSTACK_UNREADABLE;
  return match_loaded(haystack, template_path, scales, scale_count, out, execution);
}

std::int32_t match_pixels_impl(const BgraPixels& pixels, const char* template_path,
                               const float* scales, std::int32_t scale_count, OcvMatchResult* out,
                               MatchExecution execution) {
  if (template_path == nullptr || scales == nullptr || out == nullptr || scale_count <= 0) {
    return OCV_MATCH_BAD_ARGUMENT;
  }
  if (pixels.data == nullptr || pixels.width <= 0 || pixels.height <= 0 ||
      pixels.stride < static_cast<std::size_t>(pixels.width) * 4) {
    return OCV_MATCH_HAYSTACK_UNREADABLE;
  }
  if (static_cast<std::uint64_t>(pixels.width) * static_cast<std::uint64_t>(pixels.height) >
      kMaxImagePixels) {
    return OCV_MATCH_HAYSTACK_TOO_LARGE;
  }
  // The same grey conversion a decoded four-channel file goes through.
  const cv::Mat bgra(pixels.height, pixels.width, CV_8UC4, const_cast<std::uint8_t*>(pixels.data),
                     pixels.stride);
  cv::Mat haystack;
  cv::cvtColor(bgra, haystack, cv::COLOR_BGR2GRAY);
  return match_loaded(haystack, template_path, scales, scale_count, out, execution);
}

std::int32_t match_loaded(const cv::Mat& haystack, const char* template_path, const float* scales,
                          std::int32_t scale_count, OcvMatchResult* out, MatchExecution execution) {
  Load state = Load::unreadable;
  const cv::Mat templ = load_gray(template_path, state);
  if (state == Load::too_large) return OCV_MATCH_TEMPLATE_TOO_LARGE;
  if (state == Load::undecodable) return OCV_MATCH_TEMPLATE_UNDECODABLE;
  if (state != Load::ok) return OCV_MATCH_TEMPLATE_UNREADABLE;
  if (haystack.empty() || templ.empty()) return OCV_MATCH_FAILED;
  if (!has_detail(templ)) return OCV_MATCH_TEMPLATE_NO_DETAIL;

  // Usable scales in the caller's order. A scale that is not a positive finite number, or
  // whose scaled template has a side of 0, does not fit inside the haystack or has no detail
  // left, is skipped;
  // the size is known before resizing, so a huge factor never allocates a huge template.
  std::deque<ScaleJob> jobs;  // stable addresses: the parallel tasks point into it
  for (std::int32_t i = 0; i < scale_count; ++i) {
    const float scale = scales[i];
    if (!std::isfinite(scale) || !(scale > 0.0F)) continue;
    const int w = scaled_side(templ.cols, scale);
    const int h = scaled_side(templ.rows, scale);
    if (w <= 0 || h <= 0 || w > haystack.cols || h > haystack.rows) continue;
    ScaleJob& job = jobs.emplace_back();
    job.scale = scale;
    cv::resize(templ, job.templ, cv::Size(), scale, scale,
               scale < 1.0F ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (job.templ.empty() || job.templ.cols > haystack.cols || job.templ.rows > haystack.rows) {
      jobs.pop_back();  // not expected with the size worked out above; kept as the plain rule
    } else if (!has_detail(job.templ)) {
      // Shrinking can average a faint pattern away: no scale is matched without detail.
      jobs.pop_back();
    }
  }

  if (execution == MatchExecution::Serial) {
    search_whole(haystack, jobs);
  } else if (!jobs.empty()) {
    search(haystack, jobs, execution == MatchExecution::CoarseToFine);
  }

  float best_score = -1.0F;
  const ScaleJob* best = nullptr;
  std::vector<Candidate> candidates;
  candidates.reserve(jobs.size());
  std::vector<float> tried;
  for (const ScaleJob& job : jobs) {
    if (tried.size() < OCV_MATCH_MAX_TRIED) tried.push_back(job.scale);
    if (!job.any) continue;  // not expected: every scale has at least one tile computed
    const Candidate c{static_cast<float>(job.max.value),
                      job.scale,
                      job.max.loc.x,
                      job.max.loc.y,
                      job.templ.cols,
                      job.templ.rows};
    candidates.push_back(c);
    if (c.score > best_score) {
      best_score = c.score;
      best = &job;
    }
  }
  if (jobs.empty() || best == nullptr || best_score < 0.0F) return OCV_MATCH_FAILED;

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  out->best_x = best->max.loc.x;
  out->best_y = best->max.loc.y;
  out->best_w = best->templ.cols;
  out->best_h = best->templ.rows;
  out->best_score = best_score;
  out->best_scale = best->scale;
  out->haystack_w = haystack.cols;
  out->haystack_h = haystack.rows;
  out->template_w = templ.cols;
  out->template_h = templ.rows;
  out->tried_count = static_cast<std::int32_t>(tried.size());
  std::copy(tried.begin(), tried.end(), out->tried_scales);
  const std::size_t k = std::min<std::size_t>(candidates.size(), OCV_MATCH_TOPK);
  out->topk_count = static_cast<std::int32_t>(k);
  std::copy_n(candidates.begin(), k, out->topk);
  return OCV_MATCH_OK;
}

}  // namespace

namespace {

// Bands of a correlation map along one axis that begin where OpenCV's crossCorr begins a
// block along it. `min_dft` is the smallest DFT size the library uses along that axis.
std::vector<RowBand> correlation_bands(int template_side, int map_side, int min_dft) {
  if (template_side <= 0 || map_side <= 0) return {};
  // The block side of OpenCV's crossCorr: 4.5 template sides, at least what fills a 256-point
  // DFT, never more than the map; then widened to the optimal DFT size chosen.
  constexpr double kBlockScale = 4.5;
  constexpr int kMinBlockSize = 256;
  int block = cvRound(template_side * kBlockScale);
  block = std::max(block, kMinBlockSize - template_side + 1);
  block = std::min(block, map_side);
  const int dft = std::max(cv::getOptimalDFTSize(block + template_side - 1), min_dft);
  block = std::min(dft - template_side + 1, map_side);
  if (block <= 0) return {{0, map_side}};

  // One band per full block; a last, partial block joins the band before it, so that every
  // band repeats the whole call's block size and DFT size.
  const int full = map_side / block;
  std::vector<RowBand> bands;
  bands.reserve(static_cast<std::size_t>(full));
  for (int i = 0; i < full; ++i) bands.push_back({i * block, block});
  bands.back().count += map_side - full * block;
  return bands;
}

}  // namespace

std::vector<RowBand> correlation_row_bands(int template_rows, int map_rows) {
  return correlation_bands(template_rows, map_rows, 0);
}

std::vector<RowBand> correlation_col_bands(int template_cols, int map_cols) {
  return correlation_bands(template_cols, map_cols, 2);
}

std::int32_t match_template_files(const char* haystack_path, const char* template_path,
                                  const float* scales, std::int32_t scale_count,
                                  OcvMatchResult* out, MatchExecution execution) {
  try {
    return match_impl(haystack_path, template_path, scales, scale_count, out, execution);
  } catch (...) {
    return OCV_MATCH_FAILED;
  }
}

std::int32_t match_template_pixels(const BgraPixels& haystack, const char* template_path,
                                   const float* scales, std::int32_t scale_count,
                                   OcvMatchResult* out, MatchExecution execution) {
  try {
    return match_pixels_impl(haystack, template_path, scales, scale_count, out, execution);
  } catch (...) {
    return OCV_MATCH_FAILED;
  }
}

extern "C" OCV_MATCH_EXPORT std::int32_t ocv_match_template_multi_scale(const char* haystack_path,
                                                                        const char* template_path,
                                                                        const float* scales,
                                                                        std::int32_t scale_count,
                                                                        OcvMatchResult* out) {
  return match_template_files(haystack_path, template_path, scales, scale_count, out,
                              MatchExecution::Parallel);
}

}  // namespace perception
