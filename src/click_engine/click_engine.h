// The click library: turns "click at this screen point with this button" into a mouse-down
// and a mouse-up event posted through the platform layer, and holds the small vocabulary the
// click engine shares (the button, the state of an auto-click run, the click error).
//
// It knows nothing of settings, windows or runs. Callers hold a ClickAdapter (shared between
// threads) and call click(); PlatformClickAdapter is the real one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {
class Platform;
}

namespace click_engine {

// The mouse button of a click; the ordinal matches the settings' ClickButtonPref.
enum class ClickButton : std::uint8_t { Left = 0, Right = 1, Middle = 2 };

// "Left", "Right", "Middle".
std::string_view name(ClickButton button);

// The state of an auto-click run; the ordinal is what a run's status cell holds.
enum class ClickStatus : std::uint8_t { Idle = 0, Running = 1, Stopped = 2, Error = 3 };

// "Idle", "Running", "Stopped", "Error".
std::string_view name(ClickStatus status);

// The click layer's error: a kind and, for every kind but AlreadyStopped, a detail text.
class ClickError {
 public:
  enum class Kind : std::uint8_t {
    InvalidParams,
    PermissionDenied,
    PlatformError,
    UnsupportedPlatform,
    AlreadyStopped,
    ThreadJoinFailed,
  };

  static ClickError invalid_params(std::string detail) {
    return {Kind::InvalidParams, std::move(detail)};
  }
  static ClickError permission_denied(std::string detail) {
    return {Kind::PermissionDenied, std::move(detail)};
  }
  static ClickError platform_error(std::string detail) {
    return {Kind::PlatformError, std::move(detail)};
  }
  static ClickError unsupported_platform(std::string detail) {
    return {Kind::UnsupportedPlatform, std::move(detail)};
  }
  static ClickError already_stopped() { return {Kind::AlreadyStopped, {}}; }
  static ClickError thread_join_failed(std::string detail) {
    return {Kind::ThreadJoinFailed, std::move(detail)};
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "invalid params: {}", "permission denied: {}", "platform error: {}",
  // "unsupported platform: {}", "already stopped", "thread join failed: {}".
  std::string text() const;

  friend bool operator==(const ClickError&, const ClickError&) = default;

 private:
  ClickError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

using ClickResult = std::expected<void, ClickError>;

// Posts clicks. Implementations keep no per-call state and are shared between threads.
class ClickAdapter {
 public:
  virtual ~ClickAdapter() = default;
  // x, y: global screen coordinates in points.
  virtual ClickResult click(std::int32_t x, std::int32_t y, ClickButton button) = 0;
  // One click of a stream of clicks from the calling thread (an auto-click run): it returns
  // once the click is handed to the system, and settle() waits until the system has taken
  // every click the thread made. With `at_pointer` the click goes wherever the pointer is
  // now, without moving it; (x, y) is where it was last read. Adapters without a faster way
  // click as click() does.
  virtual ClickResult stream_click(std::int32_t x, std::int32_t y, ClickButton button,
                                   bool at_pointer) {
    (void)at_pointer;
    return click(x, y, button);
  }
  virtual void settle() {}
};

// The real adapter: forwards every click to platform::click on the process-wide platform
// (or on the one it was given).
class PlatformClickAdapter final : public ClickAdapter {
 public:
  PlatformClickAdapter() = default;
  // Clicks on `platform` instead of the process-wide one; keeps it alive.
  explicit PlatformClickAdapter(std::shared_ptr<::platform::Platform> platform)
      : platform_(std::move(platform)) {}

  ClickResult click(std::int32_t x, std::int32_t y, ClickButton button) override;
  ClickResult stream_click(std::int32_t x, std::int32_t y, ClickButton button,
                           bool at_pointer) override;
  void settle() override;

 private:
  std::shared_ptr<::platform::Platform> platform_;
};

namespace platform {

// Where the calling thread's last click was, to number consecutive clicks (double clicks).
struct LastClickState {
  std::optional<::platform::Instant> time{};  // monotonic; absent before the first click
  std::int64_t click_state = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  ClickButton button = ClickButton::Left;
};

// The calling thread's record (each thread numbers its own clicks).
LastClickState& last_click_state();

// The click state of a click at (x, y) with `button` at monotonic time `now`, given the
// previous click: 1, or 2 for a repeat within 0.5 s and 2 points of the same button's last
// click (never more than 2).
std::int64_t next_click_state(const LastClickState& last, ::platform::Instant now, std::int32_t x,
                              std::int32_t y, ClickButton button);

// Posts one complete click on `platform`: checks the accessibility permission and that the
// point lies on a display, numbers the click, creates both the press and the release, then
// posts them back to back. A failure to create either event posts nothing, so the button is
// never left held.
// Errors: PermissionDenied "ACCESSIBILITY_PERMISSION_DENIED"; InvalidParams
// "point (x, y) is off every display"; PlatformError
// "macOS event source init failed", "macOS down event failed" or "macOS up event failed".
// How the events are handed over: `single` waits until the system has taken them; the
// `stream` ways are those of ClickAdapter::stream_click.
enum class Posting { single, stream, stream_at_pointer };
ClickResult click(::platform::Platform& platform, std::int32_t x, std::int32_t y,
                  ClickButton button, Posting posting = Posting::single);

// The same on the process-wide platform.
ClickResult click(std::int32_t x, std::int32_t y, ClickButton button);

}  // namespace platform

}  // namespace click_engine
