// The image matcher, opened on first use: OpenCV is mapped only into a process that matches.
#pragma once

#include <cstdint>

#include "perception/multi_scale.h"
#include "perception/ocv_match.h"

namespace perception::matcher {

// The contract of ocv_match_template_multi_scale. OCV_MATCH_FAILED when the matcher module
// cannot be loaded (the reason is printed once on standard error).
std::int32_t match_files(const char* haystack_path, const char* template_path, const float* scales,
                         std::int32_t scale_count, OcvMatchResult* out);

// The contract of match_template_pixels, with the same answer when the module is missing.
std::int32_t match_pixels(const BgraPixels& haystack, const char* template_path,
                          const float* scales, std::int32_t scale_count, OcvMatchResult* out,
                          MatchExecution execution);

}  // namespace perception::matcher
