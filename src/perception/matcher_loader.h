// The image matcher, opened on first use: OpenCV is mapped only into a process that matches.
#pragma once

#include <cstdint>
#include <optional>

#include "perception/lookalike.h"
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

// The contracts of perception::verify_best_match (lookalike.h); nothing when the module is
// missing, so the caller keeps its best match.
std::optional<VerifiedMatch> verify_best_match(const BgraPixels& haystack,
                                               const char* template_path, const MatchBox& best,
                                               float threshold,
                                               const std::optional<MatchBox>& last_click);
std::optional<VerifiedMatch> verify_best_match(const char* haystack_path, const char* template_path,
                                               const MatchBox& best, float threshold,
                                               const std::optional<MatchBox>& last_click);

}  // namespace perception::matcher
