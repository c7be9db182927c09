// The entry point of libpavro-matcher.so: the matcher's functions as a table of C functions.
#include "perception/matcher_module.h"

#include "perception/lookalike.h"
#include "perception/multi_scale.h"

namespace perception {
namespace {

std::int32_t match_pixels(const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                          std::size_t stride, const char* template_path, const float* scales,
                          std::int32_t scale_count, OcvMatchResult* out, std::int32_t execution) {
  MatchExecution how = MatchExecution::Parallel;
  switch (execution) {
    case static_cast<std::int32_t>(MatchExecution::Serial):
      how = MatchExecution::Serial;
      break;
    case static_cast<std::int32_t>(MatchExecution::CoarseToFine):
      how = MatchExecution::CoarseToFine;
      break;
    default:
      break;
  }
  return match_template_pixels({bgra, width, height, stride}, template_path, scales, scale_count,
                               out, how);
}

std::int32_t verify(const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                    std::size_t stride, const char* haystack_path, const char* template_path,
                    const std::int32_t* best, float threshold, const std::int32_t* last_click,
                    PavroVerifiedMatch* out) {
  if (best == nullptr || out == nullptr) return 0;
  const MatchBox box{best[0], best[1], best[2], best[3]};
  std::optional<MatchBox> last;
  if (last_click != nullptr)
    last = MatchBox{last_click[0], last_click[1], last_click[2], last_click[3]};
  const auto v = bgra != nullptr
                     ? verify_best_match(BgraPixels{bgra, width, height, stride}, template_path,
                                         box, threshold, last)
                     : verify_best_match(haystack_path, template_path, box, threshold, last);
  if (!v) return 0;
  *out = {v->box.x, v->box.y,          v->box.w,      v->box.h,
          v->score, v->interior_score, v->confidence, static_cast<std::int32_t>(v->rule),
          v->places};
  return 1;
}

constexpr PavroMatcherApi kApi{sizeof(PavroMatcherApi), &ocv_match_template_multi_scale,
                               &match_pixels, &verify};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PavroMatcherApi* pavro_matcher_api_v1() {
  return &kApi;
}

}  // namespace perception
