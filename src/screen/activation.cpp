#include "screen/activation.h"

#include <chrono>
#include <limits>

#include "screen/window_values.h"

namespace screen {

namespace wk = platform::window_keys;
using namespace std::chrono_literals;

std::optional<platform::Dictionary> window_info_for_id(platform::Platform& p,
                                                       std::uint32_t window) {
  auto list = p.windows().window_list(platform::WindowListOption::including_window, window);
  if (!list) return std::nullopt;
  for (const auto& entry : *list) {
    const auto* d = entry.as_dictionary();
    if (!d) continue;
    const auto n = to_i64(d->find(wk::number));
    if (n && *n >= 0 && *n <= std::numeric_limits<std::uint32_t>::max() &&
        *n == std::int64_t{window})
      return *d;
  }
  return std::nullopt;
}

namespace {

// Whether `window` is the front-most on-screen window of process `pid`.
bool front_of_its_application(platform::Platform& p, std::uint32_t window, std::int64_t pid) {
  auto list = p.windows().window_list(platform::WindowListOption::on_screen_only, 0);
  if (!list) return false;
  for (const auto& entry : *list) {
    const auto* d = entry.as_dictionary();
    if (!d || to_i64(d->find(wk::owner_pid)) != pid) continue;
    return to_i64(d->find(wk::number)) == std::int64_t{window};
  }
  return false;
}

}  // namespace

std::expected<void, std::string> activate_window(platform::Platform& p,
                                                 const pavro::config::WindowGuardSpec& spec) {
  const std::uint32_t window = spec.hwnd ? static_cast<std::uint32_t>(*spec.hwnd & 0xFFFFFFFFu) : 0;

  std::optional<std::int64_t> pid;
  if (window != 0) {
    if (auto info = window_info_for_id(p, window)) {
      const auto owner = to_i64(info->find(wk::owner_pid));
      if (owner && *owner >= std::numeric_limits<std::int32_t>::min() &&
          *owner <= std::numeric_limits<std::int32_t>::max())
        pid = *owner;
    }
  }
  if (!pid && spec.pid && *spec.pid <= 2147483647u) pid = std::int64_t{*spec.pid};
  if (!pid) return std::unexpected(std::string(kActivateFailed));
  const auto app_pid = static_cast<platform::Pid>(*pid);

  // Whether the application could be activated makes no difference below, except that a
  // process that does not exist (or the id 0, which names none) has nothing to activate.
  bool no_application = app_pid <= 0;
  if (!no_application) {
    const auto activated = p.activation().activate_application(app_pid);
    no_application = !activated && activated.error() == platform::ActivationError::no_application;
  }

  if (window != 0) {
    if (auto info = window_info_for_id(p, window)) {
      const auto* on = info->find(wk::is_onscreen);
      const bool* flag = on ? on->as_boolean() : nullptr;
      if (flag && *flag) {
        // Activating the application brings its front-most window forward. When the window
        // asked for is another of its windows, that one is raised as well, and must then be
        // in front of its siblings: success for a different window would be a wrong answer.
        if (app_pid > 0 && !front_of_its_application(p, window, *pid)) {
          auto raised = p.activation().ax_raise(platform::AxElement{app_pid, window});
          if (!raised)
            return std::unexpected(std::string(raised.error() == platform::AxError::not_trusted
                                                   ? kAccessibilityPermissionDenied
                                                   : kActivateFailed));
          // The window server may show the new order a moment after the raise.
          bool in_front = front_of_its_application(p, window, *pid);
          for (int i = 0; i < 10 && !in_front; ++i) {
            p.clock().sleep_for(20ms);
            in_front = front_of_its_application(p, window, *pid);
          }
          if (!in_front) return std::unexpected(std::string(kActivateFailed));
        }
        p.clock().sleep_for(30ms);
        return {};
      }
    }
  }
  if (no_application) return std::unexpected(std::string(kActivateFailed));

  if (app_pid > 0) {
    auto& ax = p.activation();
    if (auto app = ax.ax_application(app_pid)) {
      if (!ax.ax_set_frontmost(*app, true))
        return std::unexpected(std::string(kAccessibilityPermissionDenied));
      auto windows = ax.ax_windows(*app);
      if (!windows) return std::unexpected(std::string(kAccessibilityPermissionDenied));
      if (windows->is_list) {
        for (const auto& w : windows->elements) {
          if (!w) continue;
          (void)ax.ax_set_minimized(*w, false);
          (void)ax.ax_raise(*w);
        }
      }
    }
  }

  p.clock().sleep_for(80ms);
  return {};
}

std::expected<void, std::string> activate_window(const pavro::config::WindowGuardSpec& spec) {
  return activate_window(platform::current(), spec);
}

}  // namespace screen
