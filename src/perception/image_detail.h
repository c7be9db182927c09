// Whether an image has detail to find: template matching by normalised correlation compares
// the pattern of a template's grey levels with the screen's, so a template without variation
// (a plain colour, a single pixel, a face whose levels differ by rounding only) has no
// pattern. Its correlation is the same everywhere, and any place would be "found". Such a
// template is refused where it is captured, and the matcher refuses one read from disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "perception/png_image.h"

namespace perception {

// The smallest standard deviation of a template's grey levels (0 to 255) that counts as
// detail: one step of the 8-bit scale. A plain colour has 0; a face whose levels differ from
// their mean by one step at most (dithering, rounding after a resize) stays below 1 unless
// every pixel differs; a real control (an outline, a label, an icon) is far above it.
inline constexpr double kMinDetailStdDev = 1.0;

// The standard deviation of 8-bit grey levels, `stride` bytes apart (0 for an empty image).
double grey_stddev(const std::uint8_t* grey, int width, int height, std::size_t stride);

// The standard deviation of the grey levels the matcher sees in these pixels: the first three
// channels read as B, G, R and turned grey exactly as the matcher's image library turns them
// (fixed-point BT.601 weights, rounded); one or two channels by the first; 16-bit samples by their
// high byte.
double grey_stddev(const png::PixelsView& pixels);

// Whether the pixels have detail to find (grey_stddev at least kMinDetailStdDev).
bool has_detail(const png::PixelsView& pixels);

}  // namespace perception
