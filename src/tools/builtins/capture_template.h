// "capture_template": turns a rectangle of the screen, or of an image captured earlier, into
// a PNG template in the template folder. Arguments: `rect` {x, y, w, h} (required; numbers,
// rounded half away from zero; x, y >= 0, w, h > 0), `image_ref` (optional: an image in the
// capture or template folder to crop, in its pixels; without it the rectangle is captured
// relative to the context's window, or the main display), `name` (optional label). Template
// files are written with mode 0600; an `image_ref` image whose header declares more than
// perception::kMaxImagePixels pixels is refused with "CAPTURE_IMAGE_TOO_LARGE".
// Data: {"template_h", "template_path", "template_ref": "templates/<file>", "template_w"}.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/targets.h"
#include "tools/types.h"

namespace tools::builtins {

namespace capture_template {

// The process-wide sequence number of template files: starts at 1, taken by every call that
// gets past the template-folder step.
inline std::atomic<std::uint64_t> NEXT_TEMPLATE_SEQ{1};

// The `rect` argument, or none when it is absent or malformed.
std::optional<pavro::config::CaptureRect> parse_rect(const Json* rect);

// Why parse_rect refuses `rect`, naming the member ("rect.w: must be 1 or more, not 0");
// empty when it accepts it.
std::string rect_problem(const Json* rect);

// Keeps ASCII letters, digits, "-" and "_", turns every other character into one "_", then
// strips leading and trailing "_".
std::string clean_name(std::string_view name);

// The longest name part of a template file name. A longer cleaned name keeps its first
// characters and ends in "_" and 16 hexadecimal digits of a hash of the whole name, so the
// file name stays well within the file system's limit on a name (255 bytes, 143 on some
// encrypted file systems) and different long names still give different files.
inline constexpr std::size_t kMaxNamePart = 64;

// "tpl_{name}_{ms}_{seq}.png", or "tpl_{ms}_{seq}.png" when the cleaned name is empty; a
// name longer than kMaxNamePart is shortened as described there.
std::string template_file_name(std::string_view cleaned_name, std::uint64_t unix_ms,
                               std::uint64_t seq);

}  // namespace capture_template

class CaptureTemplateTool final : public Tool {
 public:
  explicit CaptureTemplateTool(PlatformRef platform = {}) : platform_(std::move(platform)) {}
  std::string_view name() const override { return "capture_template"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  PlatformRef platform_;
};

}  // namespace tools::builtins
