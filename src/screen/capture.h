// Window frames and captures of a window, a region inside it, or the main display, written
// as PNG files into the user's capture folder (capture_folder()).
//
// The capture folder is private: it and its parent ("pavro" or "pavro-<uid>") are created
// with mode 0700 (an existing one of ours is narrowed to 0700), and either is refused when
// it is a symbolic link, not a folder, or owned by another user. Every capture file is created
// exclusively with mode 0600 under a temporary name and then renamed into place, so a reader never
// sees a half-written PNG and a capture of the same target, rectangle and millisecond replaces the
// earlier file. After each capture the folder's old captures are deleted (older than
// kCaptureMaxAge, or beyond the kCaptureKeep newest), whoever made them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/targets.h"
#include "platform/platform.h"

namespace screen {

inline constexpr std::string_view kCapturePermissionDenied = "CAPTURE_PERMISSION_DENIED";
inline constexpr std::string_view kWindowRectUnavailable = "WINDOW_RECT_UNAVAILABLE";
inline constexpr std::string_view kRegionOob = "REGION_OOB";
inline constexpr std::string_view kCaptureInternalError = "CAPTURE_INTERNAL_ERROR";
inline constexpr std::string_view kCaptureWriteFailed = "CAPTURE_WRITE_FAILED";

// Rectangles here are {x, y, w, h} in global display coordinates (points).
using pavro::config::CaptureRect;

// The answer of a successful capture.
struct CaptureResult {
  std::string image_ref;                // full path of the PNG file (UTF-8; bad bytes as U+FFFD)
  std::string quality_hint = "normal";  // always "normal"
  CaptureRect region;                   // the captured rectangle, as the displays show it
  CaptureRect window_rect;              // the window's frame (main display bounds without a window)
  std::int32_t width = 0;               // region.w, in points (not the PNG's pixel width)
  std::int32_t height = 0;              // region.h, in points
};

// A window's frame {x, y, w, h}. Without a window number (absent, or 0 in its low 32 bits)
// the main display's bounds. Otherwise the first entry of the single-window query whose
// bounds have a whole Height and a positive width and height; the main display's bounds
// when none does. "WINDOW_RECT_UNAVAILABLE" when the window list cannot be read.
std::expected<CaptureRect, std::string> window_rect_for_window(platform::Platform& p,
                                                               std::optional<std::uint64_t> hwnd);
std::expected<CaptureRect, std::string> window_rect_for_window(
    platform::Platform& p, const pavro::config::WindowGuardSpec& spec);
std::expected<CaptureRect, std::string> window_rect_for_window(
    const pavro::config::WindowGuardSpec& spec);

// Captures the window the guard's `hwnd` names (the main display without one), or `region`
// of it (relative to its top-left corner, wholly inside it), into a new PNG file. Of the
// spec only `hwnd` and `pid` are used. What the displays do not show is cut off: a window
// across two displays is captured from both, one partly off the screen only where it is
// shown, and the answer's `region` (and the hash in the file name) is that cut rectangle,
// so it always describes the pixels of the file. Errors, from the first failing step:
// "CAPTURE_PERMISSION_DENIED" (no screen-recording permission; nothing is created),
// "WINDOW_RECT_UNAVAILABLE", "REGION_OOB" (a bad region, or no display shows any of the
// rectangle), "CAPTURE_INTERNAL_ERROR" (no image, or a malformed one),
// "CAPTURE_WRITE_FAILED" (the folder or the file cannot be written).
std::expected<CaptureResult, std::string> capture_window(
    platform::Platform& p, const pavro::config::WindowGuardSpec& spec,
    const std::optional<CaptureRect>& region = std::nullopt);
std::expected<CaptureResult, std::string> capture_window(
    const pavro::config::WindowGuardSpec& spec,
    const std::optional<CaptureRect>& region = std::nullopt);

// Captures the rectangle `area` of the screen (global points), across every display that
// shows part of it, into a new PNG file: the whole desktop when `area` spans all displays.
// The answer's `region` is what the displays show of `area`; the errors of capture_window.
std::expected<CaptureResult, std::string> capture_screen_area(platform::Platform& p,
                                                              const CaptureRect& area);

// While an object of this class lives, every capture that capture_window makes on the
// constructing thread hands its pixels (B, G, R, A rows as captured; exactly what the file
// will decode to) to `seen` as soon as they are taken, before they are encoded and written.
// The capture's path is still answered only once its file is written, so work that needs only
// the pixels can run while the file is being written. `seen` runs on the capturing thread and
// must not throw; the same pixels are what captured_pixels answers for the file afterwards.
// Scopes nest: the innermost one is told.
class CapturePixelsScope {
 public:
  using Seen = std::function<void(const std::shared_ptr<const platform::Image>&)>;
  explicit CapturePixelsScope(Seen seen);
  ~CapturePixelsScope();
  CapturePixelsScope(const CapturePixelsScope&) = delete;
  CapturePixelsScope& operator=(const CapturePixelsScope&) = delete;

 private:
  Seen seen_;
  CapturePixelsScope* outer_;
  friend void notify_capture_pixels(const std::shared_ptr<const platform::Image>& pixels);
};

// Captures kept in the folder: at most this many, none older than kCaptureMaxAge.
inline constexpr std::size_t kCaptureKeep = 64;
inline constexpr std::chrono::minutes kCaptureMaxAge{60};

// The user's capture folder (not created here): $XDG_RUNTIME_DIR/pavro/captures when
// XDG_RUNTIME_DIR names an absolute folder of this user, else
// <system temporary directory>/pavro-<uid>/captures. The only place that says where
// captures live: whatever serves or reads them asks here.
// The pixels of one of this process's recent captures (B, G, R, A rows as captured), while
// the file at `path` is still the one that capture wrote; nothing otherwise. They are exactly
// what the file decodes to, so a reader in this process can skip decoding it. The newest
// two captures are kept.
std::shared_ptr<const platform::Image> captured_pixels(const std::filesystem::path& path);

std::expected<std::filesystem::path, std::string> capture_folder();

// The hash in a capture file name: SipHash-1-3 with a zero key over, little-endian, the
// hwnd flag (8 bytes), hwnd (8, when present), the pid flag (8), pid (4, when present) and
// the rectangle's x, y, w, h (4 each).
std::uint64_t capture_hash(const pavro::config::WindowGuardSpec& spec, const CaptureRect& rect);

// "{ms}_{hash}.png": milliseconds since the Unix epoch, and the hash in lower-case
// hexadecimal without leading zeros.
std::string capture_file_name(std::uint64_t unix_ms, const pavro::config::WindowGuardSpec& spec,
                              const CaptureRect& rect);

}  // namespace screen
