#include "runtime/lookalike_check.h"

#include "base/utf8.h"
#include "perception/image_limits.h"
#include "perception/lookalike.h"
#include "runtime/numeric.h"
#include "tools/builtins/file_scope.h"

namespace runtime::orchestrator {

std::optional<Json> verify_chosen(const ScreenImage& image, const Rect& frame, Selection& sel,
                                  float threshold, const std::optional<Rect>& last_click) {
  if (!sel.selected() || !sel.chosen || !sel.chosen_meta) return std::nullopt;
  LocateResult& chosen = *sel.chosen;
  const auto file = tools::builtins::file_scope::template_file(sel.chosen_meta->variant_ref);
  if (!file) return std::nullopt;
  const std::string templ = base::lossy_utf8(file->native());

  // Screen points to the capture's pixels: one to one, or no check.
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
  const auto to_image = [&](const Rect& r) {
    return perception::MatchBox{sat_sub(r.x, frame.x), sat_sub(r.y, frame.y), r.w, r.h};
  };
  const perception::MatchBox best =
      to_image(Rect{chosen.rect.x, chosen.rect.y, static_cast<std::int32_t>(chosen.rect.w),
                    static_cast<std::int32_t>(chosen.rect.h)});
  std::optional<perception::MatchBox> last;
  if (last_click) last = to_image(*last_click);

  std::optional<perception::VerifiedMatch> v;
  if (image.pixels) {
    const platform::Image& px = *image.pixels;
    v = perception::verify_best_match(
        perception::BgraPixels{px.data.data(), static_cast<int>(px.width),
                               static_cast<int>(px.height), px.bytes_per_row},
        templ.c_str(), best, threshold, last);
  } else {
    v = perception::verify_best_match(image.image_ref.c_str(), templ.c_str(), best, threshold,
                                      last);
  }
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
  Json report = Json::object();
  report["rule"] = std::string(perception::to_string(v->rule));
  report["moved"] = moved;
  report["score"] = float_json(v->score);
  report["interior_score"] = float_json(v->interior_score);
  report["confidence"] = float_json(v->confidence);
  report["places"] = v->places;
  return report;
}

}  // namespace runtime::orchestrator
