#include "runtime/lookalike_check.h"

#include "base/utf8.h"
#include "perception/image_limits.h"
#include "perception/lookalike.h"
#include "perception/matcher_loader.h"
#include "runtime/numeric.h"
#include "tools/builtins/file_scope.h"

namespace runtime::orchestrator {

namespace {

// The check in the capture's own pixels (or its file), for rectangles in screen points.
struct Check {
  const ScreenImage& image;
  const Rect& frame;
  std::string templ;

  // Nothing when the template is not in the folder or the capture is not one pixel a point.
  static std::optional<Check> make(const ScreenImage& image, const Rect& frame,
                                   const std::string& variant_ref) {
    const auto file = tools::builtins::file_scope::template_file(variant_ref);
    if (!file) return std::nullopt;
    std::uint64_t iw = 0, ih = 0;
    if (image.pixels) {
      iw = image.pixels->width;
      ih = image.pixels->height;
    } else if (const auto size = perception::image_header_size(image.image_ref)) {
      iw = size->width;
      ih = size->height;
    }
    if (frame.w < 1 || frame.h < 1 || iw != static_cast<std::uint64_t>(frame.w) ||
        ih != static_cast<std::uint64_t>(frame.h))
      return std::nullopt;
    return Check{image, frame, base::lossy_utf8(file->native())};
  }

  perception::MatchBox to_image(const Rect& r) const {
    return {sat_sub(r.x, frame.x), sat_sub(r.y, frame.y), r.w, r.h};
  }

  std::optional<perception::VerifiedMatch> run(const perception::MatchBox& best, float threshold,
                                               const std::optional<Rect>& last_click) const {
    std::optional<perception::MatchBox> last;
    if (last_click) last = to_image(*last_click);
    if (image.pixels) {
      const platform::Image& px = *image.pixels;
      return perception::matcher::verify_best_match(
          perception::BgraPixels{px.data.data(), static_cast<int>(px.width),
                                 static_cast<int>(px.height), px.bytes_per_row},
          templ.c_str(), best, threshold, last);
    }
    return perception::matcher::verify_best_match(image.image_ref.c_str(), templ.c_str(), best,
                                                  threshold, last);
  }
};

Json report_of(const perception::VerifiedMatch& v, bool moved) {
  Json report = Json::object();
  report["rule"] = std::string(perception::to_string(v.rule));
  report["moved"] = moved;
  report["score"] = float_json(v.score);
  report["interior_score"] = float_json(v.interior_score);
  report["confidence"] = float_json(v.confidence);
  report["places"] = v.places;
  return report;
}

}  // namespace

std::optional<Json> verify_chosen(const ScreenImage& image, const Rect& frame, Selection& sel,
                                  float threshold, const std::optional<Rect>& last_click) {
  if (!sel.selected() || !sel.chosen || !sel.chosen_meta) return std::nullopt;
  LocateResult& chosen = *sel.chosen;
  const auto check = Check::make(image, frame, sel.chosen_meta->variant_ref);
  if (!check) return std::nullopt;
  const perception::MatchBox best =
      check->to_image(Rect{chosen.rect.x, chosen.rect.y, static_cast<std::int32_t>(chosen.rect.w),
                           static_cast<std::int32_t>(chosen.rect.h)});
  const auto v = check->run(best, threshold, last_click);
  if (!v) return std::nullopt;

  const bool moved = v->box.x != best.x || v->box.y != best.y;
  if (moved) {
    chosen.rect.x = sat_add(frame.x, v->box.x);
    chosen.rect.y = sat_add(frame.y, v->box.y);
    chosen.x = sat_add(chosen.rect.x, static_cast<std::int32_t>(chosen.rect.w / 2));
    chosen.y = sat_add(chosen.rect.y, static_cast<std::int32_t>(chosen.rect.h / 2));
  }
  if (v->rule != perception::LookalikeRule::Best) {
    chosen.confidence = v->confidence;
    chosen.best_score = v->confidence;
    sel.summary.x = chosen.x;
    sel.summary.y = chosen.y;
    sel.summary.confidence = v->confidence;
  }
  return report_of(*v, moved);
}

std::optional<LocateResult> keep_to_last_click(const ScreenImage& image, const Rect& frame,
                                               const std::string& variant_ref,
                                               const Rect& last_click, float threshold,
                                               std::optional<Json>& report) {
  const auto check = Check::make(image, frame, variant_ref);
  if (!check) return std::nullopt;
  const auto v = check->run(check->to_image(last_click), threshold, last_click);
  if (!v) return std::nullopt;
  report = report_of(*v, false);
  if (v->rule == perception::LookalikeRule::Best || !(v->confidence >= threshold))
    return std::nullopt;
  LocateResult r;
  r.rect = perception::MatchRect{sat_add(frame.x, v->box.x), sat_add(frame.y, v->box.y),
                                 static_cast<std::uint32_t>(v->box.w),
                                 static_cast<std::uint32_t>(v->box.h)};
  r.x = sat_add(r.rect.x, v->box.w / 2);
  r.y = sat_add(r.rect.y, v->box.h / 2);
  r.confidence = v->confidence;
  r.best_score = v->confidence;
  r.scale_factor = 1.0F;
  return r;
}

}  // namespace runtime::orchestrator
