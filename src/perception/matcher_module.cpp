// The entry point of libpavro-matcher.so: the matcher's functions as a table of C functions.
#include "perception/matcher_module.h"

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

constexpr PavroMatcherApi kApi{sizeof(PavroMatcherApi), &ocv_match_template_multi_scale,
                               &match_pixels};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PavroMatcherApi* pavro_matcher_api_v1() {
  return &kApi;
}

}  // namespace perception
