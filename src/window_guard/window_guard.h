// Ties work to one target window described by a stored WindowGuardSpec: finds the window
// again and brings it to the front before a run, checks that it still exists before each
// click, and converts window-relative points using its live frame.
//
// A stored window number is never trusted: every operation first resolves the guard against
// the current window list, by the guard itself (picker::window_guard_from_spec) and, when
// that finds nothing, by `pid` (else `cachePid`) alone. The "client area" is the whole
// window frame the window list reports.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "config/targets.h"
#include "platform/platform.h"

namespace window_guard {

using pavro::config::WindowGuardSpec;

// Why a guard operation failed. The system guard produces only NotFound and ActivateFailed;
// callers handle all four.
enum class WindowGuardError {
  NotFound,        // no live window matches, or its frame cannot be read
  NotForeground,   // the window exists but is not in front
  ActivateFailed,  // found, but it (or its application) did not come to the front
  Unsupported,     // the platform cannot guard windows
};

std::string_view to_string(WindowGuardError e);

// What validate_for_start brought to the front: the window number (0 when only the
// process could be activated) and the process id (0 when the window carries none).
struct StartedWindow {
  std::uint64_t hwnd = 0;
  std::uint32_t pid = 0;
  friend bool operator==(const StartedWindow&, const StartedWindow&) = default;
};

// A window's rectangle in global points; right = left + width, bottom = top + height,
// saturating at the signed 32-bit limits.
struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The window check used before and during a run. Implementations are safe to call from
// several threads at once; holders share them (std::shared_ptr).
class WindowGuard {
 public:
  virtual ~WindowGuard() = default;
  // Resolves the window and brings it to the front.
  virtual std::expected<StartedWindow, WindowGuardError> validate_for_start(
      const WindowGuardSpec& spec) = 0;
  // Succeeds while the window still resolves; activates nothing.
  virtual std::expected<void, WindowGuardError> validate_for_runtime(
      const WindowGuardSpec& spec) = 0;
};

// The guard over the platform's window list and activation. Without a platform it uses
// platform::current() at each call.
class SystemWindowGuard final : public WindowGuard {
 public:
  SystemWindowGuard() = default;
  explicit SystemWindowGuard(std::shared_ptr<platform::Platform> platform)
      : platform_(std::move(platform)) {}

  // Resolves and activates (screen::activate_window). A window found: its number and pid,
  // or ActivateFailed. None found but a pid known: that process is activated by its pid
  // alone, answering {0, pid}, or ActivateFailed. Neither: NotFound, nothing activated.
  std::expected<StartedWindow, WindowGuardError> validate_for_start(
      const WindowGuardSpec& spec) override;
  std::expected<void, WindowGuardError> validate_for_runtime(const WindowGuardSpec& spec) override;

 private:
  platform::Platform& plat() const { return platform_ ? *platform_ : platform::current(); }
  std::shared_ptr<platform::Platform> platform_;
};

// The window a spec resolves to now, if any.
std::optional<WindowGuardSpec> resolve(platform::Platform& p, const WindowGuardSpec& spec);

// The same check as SystemWindowGuard::validate_for_runtime.
std::expected<void, WindowGuardError> validate_for_runtime(platform::Platform& p,
                                                           const WindowGuardSpec& spec);
std::expected<void, WindowGuardError> validate_for_runtime(const WindowGuardSpec& spec);

// The resolved window's live frame, NotFound when nothing resolves or the frame cannot be
// read. A window whose frame has no positive size in the list gives the main display's
// bounds (screen::window_rect_for_window).
std::expected<WindowRect, WindowGuardError> window_rect(platform::Platform& p,
                                                        const WindowGuardSpec& spec);
std::expected<WindowRect, WindowGuardError> window_rect(const WindowGuardSpec& spec);

std::expected<Size, WindowGuardError> client_size(platform::Platform& p,
                                                  const WindowGuardSpec& spec);
std::expected<Size, WindowGuardError> client_size(const WindowGuardSpec& spec);

// (left + x, top + y) of the resolved window, saturating.
std::expected<ScreenPoint, WindowGuardError> client_point_to_screen(platform::Platform& p,
                                                                    const WindowGuardSpec& spec,
                                                                    std::int32_t x, std::int32_t y);
std::expected<ScreenPoint, WindowGuardError> client_point_to_screen(const WindowGuardSpec& spec,
                                                                    std::int32_t x, std::int32_t y);

}  // namespace window_guard
