// The matcher's C++ side: the same answer found by a plain full search, by the full search
// spread over threads, or coarse to fine; and the bands that let one scale's correlation map
// be cut into tiles without changing a single bit of its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "perception/ocv_match.h"

namespace perception {

enum class MatchExecution {
  Serial,    // the plain full search: one scale after the other, each over the whole haystack
  Parallel,  // the full search cut into row bands of every scale on several threads
  // Every scale first at half size; then exact tiles only where the best match can lie, and
  // every tile where the half-size evidence is not decisive. On several threads. The best
  // match (code, scale, position, score) is the full search's; the other top entries are
  // the best of the tiles computed for their scale, which can be below their full-search
  // entry, so the top three can differ. Not what ocv_match_template_multi_scale runs.
  CoarseToFine,
};

// The contract of ocv_match_template_multi_scale, with a choice of execution.
std::int32_t match_template_files(const char* haystack_path, const char* template_path,
                                  const float* scales, std::int32_t scale_count,
                                  OcvMatchResult* out, MatchExecution execution);

// The searched image given as pixels in memory: B, G, R, A rows, `stride` bytes apart.
struct BgraPixels {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

// The contract of ocv_match_template_multi_scale with the haystack in memory: the answer is
// the one for a PNG file holding these pixels. Code 1 when the pixels are missing or empty,
// 5 when they are more than the matcher decodes.
std::int32_t match_template_pixels(const BgraPixels& haystack, const char* template_path,
                                   const float* scales, std::int32_t scale_count,
                                   OcvMatchResult* out, MatchExecution execution);

// A run of correlation-map rows [first, first + count).
struct RowBand {
  int first = 0;
  int count = 0;
  friend bool operator==(const RowBand&, const RowBand&) = default;
};

// Splits the rows of a correlation map (map_rows = haystack rows - template rows + 1) into
// bands that begin where OpenCV's block-wise DFT correlation begins a row of blocks, each
// band holding at least one full row of blocks. Matching each band's slice of the haystack
// then repeats exactly the block computations of the whole-image call, so the bands' maps
// are bitwise equal to the whole map. Answers one band for a map of a single block row.
std::vector<RowBand> correlation_row_bands(int template_rows, int map_rows);

// The same for the columns of a correlation map. A row band and a column band together make
// a tile: the haystack's slice under it, matched on its own, gives the tile of the whole map
// bit for bit.
std::vector<RowBand> correlation_col_bands(int template_cols, int map_cols);

}  // namespace perception
