#include "window_guard/window_guard.h"

#include "picker/window_lookup.h"
#include "screen/activation.h"
#include "screen/capture.h"
#include "screen/window_values.h"

namespace window_guard {

namespace {

// The pid the fallback lookup uses: `pid`, else `cachePid`.
std::optional<std::uint32_t> fallback_pid(const WindowGuardSpec& spec) {
  return spec.pid ? spec.pid : spec.cache_pid;
}

// The resolved window's frame {x, y, w, h}.
std::expected<screen::CaptureRect, WindowGuardError> live_frame(platform::Platform& p,
                                                                const WindowGuardSpec& spec) {
  auto window = resolve(p, spec);
  if (!window) return std::unexpected(WindowGuardError::NotFound);
  auto frame = screen::window_rect_for_window(p, window->hwnd);
  if (!frame) return std::unexpected(WindowGuardError::NotFound);
  return *frame;
}

}  // namespace

std::string_view to_string(WindowGuardError e) {
  switch (e) {
    case WindowGuardError::NotFound:
      return "NotFound";
    case WindowGuardError::NotForeground:
      return "NotForeground";
    case WindowGuardError::ActivateFailed:
      return "ActivateFailed";
    case WindowGuardError::Unsupported:
      return "Unsupported";
  }
  return "NotFound";
}

std::optional<WindowGuardSpec> resolve(platform::Platform& p, const WindowGuardSpec& spec) {
  if (auto w = picker::window_guard_from_spec(p, spec)) return w;
  if (auto pid = fallback_pid(spec)) return picker::window_guard_from_pid(p, *pid);
  return std::nullopt;
}

std::expected<StartedWindow, WindowGuardError> SystemWindowGuard::validate_for_start(
    const WindowGuardSpec& spec) {
  platform::Platform& p = plat();
  if (auto window = resolve(p, spec)) {
    if (!screen::activate_window(p, *window))
      return std::unexpected(WindowGuardError::ActivateFailed);
    return StartedWindow{window->hwnd.value_or(0), window->pid.value_or(0)};
  }
  const auto pid = fallback_pid(spec);
  if (!pid) return std::unexpected(WindowGuardError::NotFound);
  // No window of the process is on screen: activate the process by its id alone.
  WindowGuardSpec by_pid = spec;
  by_pid.hwnd.reset();
  by_pid.pid = *pid;
  if (!screen::activate_window(p, by_pid)) return std::unexpected(WindowGuardError::ActivateFailed);
  return StartedWindow{0, *pid};
}

std::expected<void, WindowGuardError> SystemWindowGuard::validate_for_runtime(
    const WindowGuardSpec& spec) {
  return window_guard::validate_for_runtime(plat(), spec);
}

std::expected<void, WindowGuardError> validate_for_runtime(platform::Platform& p,
                                                           const WindowGuardSpec& spec) {
  if (!resolve(p, spec)) return std::unexpected(WindowGuardError::NotFound);
  return {};
}

std::expected<WindowRect, WindowGuardError> window_rect(platform::Platform& p,
                                                        const WindowGuardSpec& spec) {
  auto f = live_frame(p, spec);
  if (!f) return std::unexpected(f.error());
  return WindowRect{f->x, f->y, screen::saturating_add(f->x, f->w),
                    screen::saturating_add(f->y, f->h)};
}

std::expected<Size, WindowGuardError> client_size(platform::Platform& p,
                                                  const WindowGuardSpec& spec) {
  auto f = live_frame(p, spec);
  if (!f) return std::unexpected(f.error());
  return Size{f->w, f->h};
}

std::expected<ScreenPoint, WindowGuardError> client_point_to_screen(platform::Platform& p,
                                                                    const WindowGuardSpec& spec,
                                                                    std::int32_t x,
                                                                    std::int32_t y) {
  auto f = live_frame(p, spec);
  if (!f) return std::unexpected(f.error());
  return ScreenPoint{screen::saturating_add(f->x, x), screen::saturating_add(f->y, y)};
}

std::expected<void, WindowGuardError> validate_for_runtime(const WindowGuardSpec& spec) {
  return validate_for_runtime(platform::current(), spec);
}
std::expected<WindowRect, WindowGuardError> window_rect(const WindowGuardSpec& spec) {
  return window_rect(platform::current(), spec);
}
std::expected<Size, WindowGuardError> client_size(const WindowGuardSpec& spec) {
  return client_size(platform::current(), spec);
}
std::expected<ScreenPoint, WindowGuardError> client_point_to_screen(const WindowGuardSpec& spec,
                                                                    std::int32_t x,
                                                                    std::int32_t y) {
  return client_point_to_screen(platform::current(), spec, x, y);
}

}  // namespace window_guard
