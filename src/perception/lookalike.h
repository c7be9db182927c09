// Telling the target from its look-alikes. Template matching scores a whole placement, so a
// button whose own look changes under the pointer (a hover border, a lighter face) can score
// below a neighbouring button that differs from it only in its label: a calculator's "7",
// once clicked and hovered, loses to the "1" beside it. Given the best match, this compares
// the places in the image where the template matches at the threshold, and the place clicked
// last, by the template's interior (its distinctive pixels: the label, away from the border
// a hover redraws), and keeps to the target:
//   - the place clicked last, while the template or its interior still matches there at the
//     threshold;
//   - otherwise the best match;
//   - unless another place that matches at the threshold matches the interior clearly
//     better than the kept one, so a look-alike is displaced by the target, and a
//     look-alike that moved under the last click is not kept to either.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "perception/multi_scale.h"

namespace perception {

// A placement of the (scaled) template, in pixels of the searched image.
struct MatchBox {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  friend bool operator==(const MatchBox&, const MatchBox&) = default;
};

enum class LookalikeRule {
  Best,         // the best match stands
  LastClick,    // the place clicked last still matches
  Distinctive,  // another place matches the template's interior clearly better
};

constexpr std::string_view to_string(LookalikeRule rule) {
  switch (rule) {
    case LookalikeRule::Best:
      return "best";
    case LookalikeRule::LastClick:
      return "last_click";
    case LookalikeRule::Distinctive:
      return "distinctive";
  }
  return "best";
}

struct VerifiedMatch {
  MatchBox box;
  float score = 0.0F;           // the template's correlation there
  float interior_score = 0.0F;  // the interior's correlation there (1 without an interior)
  // How sure the place is the target: its score, or for a place kept because its look
  // changed, the better of its score and its interior's.
  float confidence = 0.0F;
  LookalikeRule rule = LookalikeRule::Best;
  int places = 0;  // places that were compared
};

// How much better (in correlation) another place's interior must match to displace the
// kept one.
inline constexpr float kInteriorMargin = 0.05F;

// Verifies `best` (a match of the template at the size best.w x best.h) in the searched
// pixels. `last_click`: the placement clicked last, in the same pixels. Nothing when the
// template cannot be read, the size does not fit the image or the template is flat: the
// caller keeps its best match then.
std::optional<VerifiedMatch> verify_best_match(const BgraPixels& haystack,
                                               const char* template_path, const MatchBox& best,
                                               float threshold,
                                               const std::optional<MatchBox>& last_click);

// The same with the searched image read from a PNG file.
std::optional<VerifiedMatch> verify_best_match(const char* haystack_path, const char* template_path,
                                               const MatchBox& best, float threshold,
                                               const std::optional<MatchBox>& last_click);

}  // namespace perception
