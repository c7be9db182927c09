#include "perception/lookalike.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "perception/image_limits.h"
#include "perception/png_image.h"

namespace perception {
namespace {

// Places compared at most: the best match and its nearest rivals.
constexpr int kMaxPlaces = 8;

// A decoded PNG as 8-bit grey, the way the matcher sees it; empty when it cannot be read.
cv::Mat read_gray(const char* path) {
  if (path == nullptr || image_too_large(path)) return {};
  std::optional<png::Image> d = png::read_file(path);
  if (!d || d->width <= 0 || d->height <= 0 || d->channels == 2) return {};
  const cv::Mat image(d->height, d->width,
                      CV_MAKETYPE(d->depth == 16 ? CV_16U : CV_8U, d->channels), d->data.data(),
                      d->row_bytes());
  cv::Mat gray;
  if (image.channels() > 1)
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  else
    gray = image.clone();
  if (gray.depth() != CV_8U) gray.convertTo(gray, CV_8U, 1.0 / 257.0);
  return gray;
}

// The correlation of `templ` with the patch of `image` at (x, y); 0 when undefined.
float score_at(const cv::Mat& image, const cv::Mat& templ, int x, int y) {
  if (x < 0 || y < 0 || x + templ.cols > image.cols || y + templ.rows > image.rows) return 0.0F;
  cv::Mat r;
  cv::matchTemplate(image(cv::Rect(x, y, templ.cols, templ.rows)), templ, r, cv::TM_CCOEFF_NORMED);
  const float v = r.at<float>(0, 0);
  return std::isfinite(v) ? v : 0.0F;
}

bool flat(const cv::Mat& m) {
  cv::Scalar mean, sdv;
  cv::meanStdDev(m, mean, sdv);
  return sdv[0] < 1.0;
}

struct Place {
  int x = 0;
  int y = 0;
  float score = 0.0F;     // the whole template's correlation
  float interior = 1.0F;  // the interior's
};

// Up to kMaxPlaces maxima of a correlation map at `floor` or better, strongest first; each
// one's neighbourhood (half the template each way) is left out of the search for the next.
std::vector<cv::Point> peaks(cv::Mat map, float floor, cv::Size templ) {
  std::vector<cv::Point> out;
  cv::patchNaNs(map, -1.0);
  while (static_cast<int>(out.size()) < kMaxPlaces) {
    double top = 0.0;
    cv::Point at;
    cv::minMaxLoc(map, nullptr, &top, nullptr, &at);
    if (top < floor) break;
    out.push_back(at);
    const cv::Rect around(at.x - templ.width / 2, at.y - templ.height / 2, templ.width,
                          templ.height);
    map(around & cv::Rect(0, 0, map.cols, map.rows)).setTo(-2.0F);
  }
  return out;
}

std::optional<VerifiedMatch> verify(const cv::Mat& image, const char* template_path,
                                    const MatchBox& best, float threshold,
                                    const std::optional<MatchBox>& last_click) {
  if (image.empty() || best.w < 1 || best.h < 1 || best.w > image.cols || best.h > image.rows)
    return std::nullopt;
  cv::Mat templ = read_gray(template_path);
  if (templ.empty()) return std::nullopt;
  if (templ.cols != best.w || templ.rows != best.h) {
    cv::Mat scaled;
    cv::resize(templ, scaled, cv::Size(best.w, best.h), 0, 0,
               best.w < templ.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
    templ = scaled;
  }
  if (flat(templ)) return std::nullopt;

  // The interior: the template less a fifth of its size on every side, where hover borders,
  // focus rings and shadows are drawn.
  const int mx = std::max(2, best.w / 5), my = std::max(2, best.h / 5);
  const cv::Rect inner(mx, my, best.w - 2 * mx, best.h - 2 * my);
  const bool has_interior = inner.width >= 4 && inner.height >= 4 && !flat(templ(inner));
  // The place clicked last is kept to while its interior matches, however much its border
  // changed; not when even its whole match falls this far below the threshold.
  const float floor = threshold - 0.5F;

  std::vector<Place> places;
  const auto near = [&](int x, int y, int tol) {
    for (std::size_t i = 0; i < places.size(); ++i)
      if (std::abs(places[i].x - x) <= tol && std::abs(places[i].y - y) <= tol) return i;
    return places.size();
  };
  const auto add = [&](int x, int y, float score) {
    if (near(x, y, 1) == places.size()) places.push_back({x, y, score, 1.0F});
  };
  // The caller's best match first, then every place where the template matches at the
  // threshold.
  add(best.x, best.y, score_at(image, templ, best.x, best.y));
  {
    cv::Mat map;
    cv::matchTemplate(image, templ, map, cv::TM_CCOEFF_NORMED);
    for (const cv::Point& p : peaks(map, threshold, templ.size()))
      add(p.x, p.y, map.at<float>(p.y, p.x));
  }
  // The place clicked last, at its best within a few pixels.
  std::optional<std::size_t> clicked;
  if (last_click) {
    const int tol = std::max(2, std::min(best.w, best.h) / 8);
    const cv::Rect area =
        cv::Rect(last_click->x - tol, last_click->y - tol, best.w + 2 * tol, best.h + 2 * tol) &
        cv::Rect(0, 0, image.cols, image.rows);
    if (area.width >= best.w && area.height >= best.h) {
      cv::Mat map;
      cv::matchTemplate(image(area), templ, map, cv::TM_CCOEFF_NORMED);
      cv::patchNaNs(map, -1.0);
      double top = 0.0;
      cv::Point at;
      cv::minMaxLoc(map, nullptr, &top, nullptr, &at);
      const int x = area.x + at.x, y = area.y + at.y;
      if (top >= floor) {
        add(x, y, static_cast<float>(top));
        clicked = near(x, y, 1);
      }
    }
  }
  if (has_interior) {
    const cv::Mat interior = templ(inner);
    for (Place& p : places) p.interior = score_at(image, interior, p.x + mx, p.y + my);
  }
  // The place clicked last is kept while it matches, as a whole or by its interior, and its
  // interior matches at least as well as the best match's: a hovered look-alike whose new
  // border happens to resemble a stroke of the label does not hold the run there.
  std::size_t kept = 0;  // the caller's best
  LookalikeRule rule = LookalikeRule::Best;
  if (clicked &&
      (places[*clicked].score >= threshold ||
       (has_interior && places[*clicked].interior >= threshold)) &&
      places[*clicked].interior >= places[0].interior) {
    kept = *clicked;
    rule = LookalikeRule::LastClick;
  }
  // A rival must match as a whole at the threshold: its interior alone never displaces.
  if (has_interior) {
    std::size_t rival = kept;
    for (std::size_t i = 0; i < places.size(); ++i)
      if (places[i].score >= threshold && places[i].interior > places[rival].interior) rival = i;
    if (rival != kept && places[rival].interior > places[kept].interior + kInteriorMargin) {
      kept = rival;
      rule = LookalikeRule::Distinctive;
    }
  }
  const Place& k = places[kept];
  VerifiedMatch out;
  out.box = MatchBox{k.x, k.y, best.w, best.h};
  out.score = k.score;
  out.interior_score = k.interior;
  // A kept place whose look changed is as sure as its distinctive pixels are.
  out.confidence = rule == LookalikeRule::Best ? k.score : std::max(k.score, k.interior);
  out.rule = rule;
  out.places = static_cast<int>(places.size());
  return out;
}

}  // namespace

std::optional<VerifiedMatch> verify_best_match(const BgraPixels& haystack,
                                               const char* template_path, const MatchBox& best,
                                               float threshold,
                                               const std::optional<MatchBox>& last_click) {
  if (haystack.data == nullptr || haystack.width <= 0 || haystack.height <= 0 ||
      haystack.stride < static_cast<std::size_t>(haystack.width) * 4 ||
      static_cast<std::uint64_t>(haystack.width) * static_cast<std::uint64_t>(haystack.height) >
          kMaxImagePixels)
    return std::nullopt;
  try {
    const cv::Mat bgra(haystack.height, haystack.width, CV_8UC4,
                       const_cast<std::uint8_t*>(haystack.data), haystack.stride);
    cv::Mat gray;
    cv::cvtColor(bgra, gray, cv::COLOR_BGR2GRAY);
    return verify(gray, template_path, best, threshold, last_click);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<VerifiedMatch> verify_best_match(const char* haystack_path, const char* template_path,
                                               const MatchBox& best, float threshold,
                                               const std::optional<MatchBox>& last_click) {
  try {
    return verify(read_gray(haystack_path), template_path, best, threshold, last_click);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace perception
