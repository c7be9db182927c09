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

#include "perception/image_limits.h"
#include "perception/multi_scale.h"
#include "perception/png_image.h"

namespace perception {
namespace {

enum class Load { ok, unreadable, too_large };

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
    state = Load::unreadable;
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

// What the normalisation needs of one scaled template.
struct TemplateStats {
  bool flat = false;  // no variance: every placement scores 1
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

// One usable scale: its scaled template, and the maximum of its correlation map, found over
// the whole map or per row band.
struct ScaleJob {
  float scale = 0.0F;
  cv::Mat templ;
  int map_rows = 0;
  std::vector<RowBand> bands;
  std::vector<MapMax> band_max;  // one per band, in band order
  TemplateStats stats;
  MapMax max;
};

// The side the library's resize gives for a factor: source size times factor, rounded to
// the nearest integer and saturated.
int scaled_side(int side, float scale) {
  return cv::saturate_cast<int>(static_cast<double>(side) * static_cast<double>(scale));
}

void run_serial(const cv::Mat& haystack, std::deque<ScaleJob>& jobs) {
  cv::Mat map;
  for (ScaleJob& job : jobs) {
    cv::matchTemplate(haystack, job.templ, map, cv::TM_CCOEFF_NORMED);
    job.max = first_max(map);
  }
}

// What the normalisation needs of the searched image: its integral images (sums and sums of
// squares, exact in doubles for 8-bit pixels), made once per frame and shared by every scale
// and band.
struct FrameSums {
  cv::Mat sum;    // CV_64F, (rows + 1) x (cols + 1)
  cv::Mat sqsum;  // CV_64F
};

// Turns rows of a raw cross-correlation map (TM_CCORR) of a one-channel template into
// normalised correlation coefficients, in place: the arithmetic of TM_CCOEFF_NORMED, operation
// for operation, so the scores are bitwise the library's. Map row i stands for haystack row
// `first_row` + i.
void normalise_rows(cv::Mat& map, int first_row, const FrameSums& sums, const cv::Mat& templ,
                    const TemplateStats& st) {
  if (st.flat) {
    map.setTo(cv::Scalar::all(1));
    return;
  }
  const int tw = templ.cols;
  const int th = templ.rows;
  for (int i = 0; i < map.rows; ++i) {
    float* row = map.ptr<float>(i);
    const double* s_top = sums.sum.ptr<double>(first_row + i);
    const double* s_bottom = sums.sum.ptr<double>(first_row + i + th);
    const double* q_top = sums.sqsum.ptr<double>(first_row + i);
    const double* q_bottom = sums.sqsum.ptr<double>(first_row + i + th);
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

struct Task {
  ScaleJob* job;
  std::size_t band;
  double cost;
};

// Every row band of every scale is one task; the caller and a few helper threads take
// tasks biggest first. Each band's maximum is kept; the maxima are merged in band order,
// which gives the whole map's first maximum in row order. The haystack's integral images are
// made once, before the bands, and each band only correlates and normalises.
void run_parallel(const cv::Mat& haystack, std::deque<ScaleJob>& jobs) {
  FrameSums sums;
  cv::integral(haystack, sums.sum, sums.sqsum, CV_64F, CV_64F);
  std::vector<TemplateStats> stats;
  std::vector<Task> tasks;
  for (ScaleJob& job : jobs) {
    job.map_rows = haystack.rows - job.templ.rows + 1;
    job.bands = correlation_row_bands(job.templ.rows, job.map_rows);
    if (job.bands.empty()) job.bands = {{0, job.map_rows}};
    job.band_max.assign(job.bands.size(), MapMax{});
    job.stats = template_stats(job.templ);
    for (std::size_t b = 0; b < job.bands.size(); ++b) {
      // Block-wise DFT work grows with the slice's area and, slowly, with the template.
      const double cost = static_cast<double>(job.bands[b].count + job.templ.rows - 1) *
                          haystack.cols * std::log2(static_cast<double>(job.templ.total()) + 2.0);
      tasks.push_back({&job, b, cost});
    }
  }
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const Task& a, const Task& b) { return a.cost > b.cost; });

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&]() noexcept {
    cv::Mat map;  // reused by this thread's bands
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= tasks.size()) return;
      try {
        ScaleJob& job = *tasks[i].job;
        const RowBand band = job.bands[tasks[i].band];
        const cv::Mat slice =
            haystack.rowRange(band.first, band.first + band.count + job.templ.rows - 1);
        cv::matchTemplate(slice, job.templ, map, cv::TM_CCORR);
        normalise_rows(map, band.first, sums, job.templ, job.stats);
        MapMax m = first_max(map);
        m.loc.y += band.first;
        job.band_max[tasks[i].band] = m;
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };

  const unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>(tasks.size(), hardware) - 1;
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
  if (failed.load()) {
    throw std::runtime_error("matching a band failed");
  }
  for (ScaleJob& job : jobs) {
    job.max = job.band_max.front();
    for (const MapMax& m : job.band_max) {
      if (m.value > job.max.value) job.max = m;
    }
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
  if (state != Load::ok) return OCV_MATCH_TEMPLATE_UNREADABLE;
  if (haystack.empty() || templ.empty()) return OCV_MATCH_FAILED;

  // Usable scales in the caller's order. A scale that is not a positive finite number, or
  // whose scaled template has a side of 0 or does not fit inside the haystack, is skipped;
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
    }
  }

  if (execution == MatchExecution::Parallel && !jobs.empty()) {
    run_parallel(haystack, jobs);
  } else {
    run_serial(haystack, jobs);
  }

  float best_score = -1.0F;
  const ScaleJob* best = nullptr;
  std::vector<Candidate> candidates;
  candidates.reserve(jobs.size());
  std::vector<float> tried;
  for (const ScaleJob& job : jobs) {
    if (tried.size() < OCV_MATCH_MAX_TRIED) tried.push_back(job.scale);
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

std::vector<RowBand> correlation_row_bands(int template_rows, int map_rows) {
  if (template_rows <= 0 || map_rows <= 0) return {};
  // The block height of OpenCV's crossCorr: 4.5 template heights, at least what fills a
  // 256-row DFT, never more than the map; then widened to the optimal DFT size chosen.
  constexpr double kBlockScale = 4.5;
  constexpr int kMinBlockSize = 256;
  int block = cvRound(template_rows * kBlockScale);
  block = std::max(block, kMinBlockSize - template_rows + 1);
  block = std::min(block, map_rows);
  const int dft_rows = cv::getOptimalDFTSize(block + template_rows - 1);
  block = std::min(dft_rows - template_rows + 1, map_rows);
  if (block <= 0) return {{0, map_rows}};

  // One band per full row of blocks; a last, partial row of blocks joins the band before it,
  // so that every band repeats the whole call's block height and DFT size.
  const int full_rows = map_rows / block;
  std::vector<RowBand> bands;
  bands.reserve(static_cast<std::size_t>(full_rows));
  for (int i = 0; i < full_rows; ++i) bands.push_back({i * block, block});
  bands.back().count += map_rows - full_rows * block;
  return bands;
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
