// One located candidate of a template search, in screen points: the matched rectangle, the
// point to click and its scores. A plain copyable value shared by the runtime's locate step,
// its vote and its candidate ranking.
#pragma once

#include <cstdint>

#include "perception/opencv_shim.h"

namespace perception::locate {

struct LocateResult {
  MatchRect rect;
  std::int32_t x = 0;  // the click point, normally the centre of `rect`
  std::int32_t y = 0;
  float confidence = 0.0F;
  float best_score = 0.0F;
  float scale_factor = 1.0F;
};

}  // namespace perception::locate
