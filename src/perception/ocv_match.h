/* Native multi-scale template matcher: one exported plain function over OpenCV.
 *
 * The records cross the boundary as plain structs of 32-bit fields in native byte order.
 * The header is valid C; in C++ the names live in namespace perception (the function keeps
 * its unmangled C name). */
#ifndef PAVRO_PERCEPTION_OCV_MATCH_H
#define PAVRO_PERCEPTION_OCV_MATCH_H

#include <stdint.h>

#if defined(__GNUC__)
#define OCV_MATCH_EXPORT __attribute__((visibility("default")))
#else
#define OCV_MATCH_EXPORT
#endif

#ifdef __cplusplus
namespace perception {
extern "C" {
#endif

/* Result codes of ocv_match_template_multi_scale. */
enum {
  OCV_MATCH_OK = 0,
  OCV_MATCH_HAYSTACK_UNREADABLE = 1,
  OCV_MATCH_TEMPLATE_UNREADABLE = 2,
  OCV_MATCH_FAILED = 3,
  OCV_MATCH_BAD_ARGUMENT = 4,
  OCV_MATCH_HAYSTACK_TOO_LARGE = 5,
  OCV_MATCH_TEMPLATE_TOO_LARGE = 6,
  OCV_MATCH_TEMPLATE_UNDECODABLE = 7,
  OCV_MATCH_TEMPLATE_NO_DETAIL = 8
};

#define OCV_MATCH_MAX_TRIED 16
#define OCV_MATCH_TOPK 3

/* What one matched scale produced: the best placement of the scaled template. */
typedef struct Candidate {
  float score; /* maximum of the correlation map at this scale, -1..1 */
  float scale; /* the scale from the caller's list */
  int32_t x;   /* left edge of the best placement, haystack pixels */
  int32_t y;   /* top edge of the best placement */
  int32_t w;   /* width of the scaled template */
  int32_t h;   /* height of the scaled template */
} Candidate;

/* Filled by the matcher on success only. */
typedef struct OcvMatchResult {
  int32_t best_x;
  int32_t best_y;
  int32_t best_w;
  int32_t best_h;
  float best_score;
  float best_scale;
  int32_t haystack_w;
  int32_t haystack_h;
  int32_t template_w; /* as loaded, unscaled */
  int32_t template_h;
  int32_t tried_count; /* valid entries of tried_scales, 0..16 */
  float tried_scales[OCV_MATCH_MAX_TRIED];
  int32_t topk_count; /* valid entries of topk, 0..3 */
  Candidate topk[OCV_MATCH_TOPK];
} OcvMatchResult;

/* Finds the template image inside the haystack image at each scale of the list and fills
 * `out` (only when the answer is 0). Both images are read from PNG (or any format OpenCV
 * reads) files and matched in grey with the normalised correlation coefficient.
 * Answers 0 on success, 1 when the haystack cannot be read, 2 when the template cannot be
 * read, 3 when nothing could be matched or the best score is below 0 or the image library
 * failed, 4 for a null pointer or a scale count of 0 or less, 5 (haystack) or 6 (template)
 * when the image's header declares more pixels than the matcher decodes, 7 when the template
 * file is there but is not an image the matcher can decode (damaged or another format), 8
 * when the template has no detail to find (a plain colour: perception/image_detail.h), which
 * no place could be told from another by. A scale at which the scaled template has no detail
 * left is skipped like one at which it does not fit. */
OCV_MATCH_EXPORT int32_t ocv_match_template_multi_scale(const char* haystack_path,
                                                        const char* template_path,
                                                        const float* scales, int32_t scale_count,
                                                        OcvMatchResult* out);

#ifdef __cplusplus
} /* extern "C" */
} /* namespace perception */

static_assert(sizeof(perception::Candidate) == 24, "Candidate is six 4-byte fields");
static_assert(sizeof(perception::OcvMatchResult) == 184, "OcvMatchResult is plain 32-bit fields");
#endif

#endif /* PAVRO_PERCEPTION_OCV_MATCH_H */
