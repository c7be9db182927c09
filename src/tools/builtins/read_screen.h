// "read_screen": captures the call's target window (the context's window guard), or a
// region of it, into a PNG file in the capture folder and answers the path with the
// capture's geometry. Arguments: `mode` ("window" by default; "fullscreen" or "desktop"
// crop the main display to the window), `region` {x, y, w, h} relative to the window.
// A context window without a window number that names a program, class or title is looked
// up (window_guard::resolve) and the window found is captured; "WINDOW_NOT_FOUND" when there
// is none. Without a window number and without a name the main display is captured.
//
// A small cache answers the previous capture again ("dedup_hit" true, "quality_hint"
// "unchanged") when the same window, mode and region are read again within 300 ms through
// the same tool object. The age is measured on the platform's monotonic clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/targets.h"
#include "tools/types.h"

namespace tools::builtins {

using pavro::config::CaptureRect;

// One remembered capture.
struct DedupEntry {
  std::string image_ref;
  CaptureRect region;  // the captured rectangle, screen coordinates
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t stored_at_ms = 0;  // platform clock, whole milliseconds
};

// How long an entry answers again, inclusive.
inline constexpr std::uint64_t kDedupWindowMs = 300;

// "{hwnd}-{pid}-{capture mode}" followed by "-full-dpi1" without a capture region or by
// "-{x}-{y}-{w}-{h}-dpi1". The capture mode ("window" or "desktop") keeps a window read from
// ever answering a desktop read of the same window and region.
std::string read_screen_cache_key(const WindowGuardSpec& target, bool desktop,
                                  const std::optional<CaptureRect>& region);

class ReadScreenTool final : public Tool {
 public:
  explicit ReadScreenTool(PlatformRef platform = {})
      : platform_(std::move(platform)), cache_(std::make_shared<Cache>()) {}

  std::string_view name() const override { return "read_screen"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

  // Entries held now (for tests and diagnostics).
  std::size_t cached_entries() const;

 private:
  struct Cache {
    mutable std::mutex mutex;
    std::map<std::string, DedupEntry> entries;
  };
  PlatformRef platform_;
  std::shared_ptr<Cache> cache_;
};

}  // namespace tools::builtins
