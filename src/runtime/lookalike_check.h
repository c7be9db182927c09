// The chosen candidate checked against its look-alikes in the capture it was found in, before
// it is clicked (perception/lookalike.h): a target whose look changed under the pointer after
// a click is kept to, and a neighbour that outscores it only because of that change is not
// clicked instead.
#pragma once

#include <optional>
#include <string>

#include "runtime/run_context.h"
#include "runtime/selection.h"
#include "runtime/steps.h"

namespace runtime::orchestrator {

// Checks `sel`'s chosen candidate in `image` (which shows the screen rectangle `frame`) and,
// when another place is the target, moves the choice there (its point, rectangle and
// score). `last_click`: the rectangle clicked last, in screen points. Answers the report
// {"rule", "moved", "score", "interior_score", "places"} for the loop's trace, or nothing when
// no check could be made (no choice, the template unreadable, a scaled capture).
std::optional<Json> verify_chosen(const ScreenImage& image, const Rect& frame, Selection& sel,
                                  float threshold, const std::optional<Rect>& last_click);

// When nothing was found at the threshold: whether the place clicked last (`last_click`, in
// screen points, found with the variant `variant_ref`) is still the target, its look changed
// under the pointer, and the candidate to click there. `report` gets the check's report.
std::optional<LocateResult> keep_to_last_click(const ScreenImage& image, const Rect& frame,
                                               const std::string& variant_ref,
                                               const Rect& last_click, float threshold,
                                               std::optional<Json>& report);

}  // namespace runtime::orchestrator
