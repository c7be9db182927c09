/* The loadable image matcher: the one entry point of libpavro-matcher.so.
 *
 * OpenCV and the libraries it needs are mapped only into a process that matches an image:
 * the matcher is built as a module of its own that matcher_loader.cpp opens on the first
 * match. The module answers a table of plain C functions; the table's `size` lets a caller
 * refuse a module of another build. */
#ifndef PAVRO_PERCEPTION_MATCHER_MODULE_H
#define PAVRO_PERCEPTION_MATCHER_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "perception/ocv_match.h"

#ifdef __cplusplus
namespace perception {
extern "C" {
#endif

/* The module's file name. */
#define PAVRO_MATCHER_MODULE_FILE "libpavro-matcher.so"
/* The exported symbol that answers the table. */
#define PAVRO_MATCHER_ENTRY "pavro_matcher_api_v1"

/* A verified placement (perception/lookalike.h's VerifiedMatch); `rule` is a LookalikeRule. */
typedef struct PavroVerifiedMatch {
  int32_t x, y, w, h;
  float score, interior_score, confidence;
  int32_t rule;
  int32_t places;
} PavroVerifiedMatch;

typedef struct PavroMatcherApi {
  uint32_t size; /* sizeof(PavroMatcherApi) of the module's build */
  /* ocv_match_template_multi_scale. */
  int32_t (*match_files)(const char* haystack_path, const char* template_path, const float* scales,
                         int32_t scale_count, OcvMatchResult* out);
  /* match_template_pixels over B, G, R, A rows; `execution` is a MatchExecution value. */
  int32_t (*match_pixels)(const uint8_t* bgra, int32_t width, int32_t height, size_t stride,
                          const char* template_path, const float* scales, int32_t scale_count,
                          OcvMatchResult* out, int32_t execution);
  /* verify_best_match over B, G, R, A rows, or over the PNG file at `haystack_path` when
   * `bgra` is null. `best` and `last_click` (null for none) are x, y, w, h. Answers 1 with
   * `out` filled, 0 when the caller keeps its best match. */
  int32_t (*verify)(const uint8_t* bgra, int32_t width, int32_t height, size_t stride,
                    const char* haystack_path, const char* template_path, const int32_t* best,
                    float threshold, const int32_t* last_click, PavroVerifiedMatch* out);
} PavroMatcherApi;

typedef const PavroMatcherApi* (*PavroMatcherEntry)(void);

#ifdef __cplusplus
} /* extern "C" */
} /* namespace perception */
#endif

#endif /* PAVRO_PERCEPTION_MATCHER_MODULE_H */
