#include "config/targets.h"

#include "base/json_text.h"
#include "json/error.h"

namespace pavro::config {
namespace {

std::string quoted(const std::string& s) { return base::debug_quote(s); }

template <class T>
std::string option(const std::optional<T>& v) {
  if (!v) return "None";
  if constexpr (std::is_same_v<T, std::string>)
    return "Some(" + quoted(*v) + ")";
  else
    return "Some(" + std::to_string(*v) + ")";
}

}  // namespace

std::string debug_text(const WindowGuardSpec& w) {
  return "WindowGuardSpec { hwnd: " + option(w.hwnd) + ", pid: " + option(w.pid) +
         ", exe: " + quoted(w.exe) + ", class: " + option(w.class_name) +
         ", title: " + option(w.title) + ", cache_hwnd: " + option(w.cache_hwnd) +
         ", cache_pid: " + option(w.cache_pid) + " }";
}

std::string debug_text(const TargetSpec& target) {
  if (const auto* p = std::get_if<ScreenPoint>(&target)) {
    return "ScreenPoint { x: " + std::to_string(p->x) + ", y: " + std::to_string(p->y) +
           ", window: " +
           (p->window ? "Some(" + debug_text(*p->window) + ")" : std::string("None")) + " }";
  }
  if (const auto* r = std::get_if<WindowRelative>(&target)) {
    return "WindowRelative { rel_x: " + std::to_string(r->rel_x) +
           ", rel_y: " + std::to_string(r->rel_y) + ", window: " + debug_text(r->window) + " }";
  }
  return "None";
}

}  // namespace pavro::config
