// Matching started before it is asked for. A caller that knows, as soon as a capture's pixels
// are taken, which templates will be looked for in them starts those matches at once, on
// threads of their own, while it goes on with other work (writing the capture's file); a
// later match_template_multi_scale over the same pixels, template file and scales then takes
// the answer instead of matching again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "perception/opencv_shim.h"

namespace perception {

// Starts matching `template_path` in the B, G, R, A pixels at `bgra` at `scales`. `owner`
// keeps the pixels alive and unchanged until the answer is taken or dropped. Matches started
// ahead and never taken are dropped, oldest first, beyond a few. Does nothing when no thread
// can be started.
void match_ahead(std::shared_ptr<const void> owner, const std::uint8_t* bgra, std::int32_t width,
                 std::int32_t height, std::size_t stride, std::string template_path,
                 std::vector<float> scales);

// The answer of the match started ahead for exactly these pixels (the same buffer and
// geometry), template path and scales, waiting for it while it runs; nothing when none was
// started, or when the template file is no longer the one it was when the match started.
// Each answer is taken once.
std::optional<std::expected<OpenCvMatch, std::string>> take_match_ahead(
    const std::uint8_t* bgra, std::int32_t width, std::int32_t height, std::size_t stride,
    std::string_view template_path, std::span<const float> scales);

}  // namespace perception
