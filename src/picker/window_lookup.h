// Finding a live top-level window and describing it as a WindowGuardSpec: the window under
// a screen point, the front-most window of a process, and the best match for a stored
// identity whose window number may be stale.
//
// Every lookup reads the on-screen window list afresh (front to back), keeps no state and
// never fails: it answers a window or nothing. Only ordinary windows (layer 0) of other
// processes that are not flagged off screen and have a window number qualify; a malformed
// entry (not a dictionary, without a whole layer or window number, and for the point lookup
// without usable bounds) ends the lookup with nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "config/targets.h"
#include "platform/platform.h"

namespace picker {

using pavro::config::WindowGuardSpec;

// The front-most qualifying window whose frame contains (x, y): the left and top edges are
// inside, the right and bottom edges are not.
std::optional<WindowGuardSpec> window_guard_from_point(platform::Platform& p, std::int32_t x,
                                                       std::int32_t y);
std::optional<WindowGuardSpec> window_guard_from_point(std::int32_t x, std::int32_t y);

// The front-most qualifying window of a process. Nothing for pid 0 or this process.
std::optional<WindowGuardSpec> window_guard_from_pid(platform::Platform& p, std::uint32_t pid);
std::optional<WindowGuardSpec> window_guard_from_pid(std::uint32_t pid);

// A window found for a stored identity, with its score: 100 when the wanted pid (`pid`,
// else `cachePid`) matches, 20 when the wanted owner (`exe`, trimmed, ASCII letters in any
// case) matches, 10 when the wanted title (trimmed) matches exactly.
struct SpecMatch {
  WindowGuardSpec window;
  int score = 0;
};

// The best-scoring candidate for `spec`; among equal scores the front-most. With an owner
// name only windows of that owner are candidates; else, with a title, only windows of that
// title; else only windows of the wanted pid. Nothing when the guard asks for nothing at all.
std::optional<SpecMatch> match_window_for_spec(platform::Platform& p, const WindowGuardSpec& spec);

// The window of match_window_for_spec.
std::optional<WindowGuardSpec> window_guard_from_spec(platform::Platform& p,
                                                      const WindowGuardSpec& spec);
std::optional<WindowGuardSpec> window_guard_from_spec(const WindowGuardSpec& spec);

}  // namespace picker
