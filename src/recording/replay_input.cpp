#include "recording/replay_input.h"

#include <array>

#include "base/text.h"
#include "recording/translate.h"
#include "window_guard/window_guard.h"

namespace recording {

namespace {

// The window-frame cache of the thread's replay, when one is in scope.
thread_local WindowFrameCache* t_frames = nullptr;

std::optional<window_guard::WindowRect> frame_of(platform::Platform& plat,
                                                 const WindowGuardSpec& guard) {
  if (!t_frames) {
    if (auto r = window_guard::window_rect(plat, guard)) return *r;
    return std::nullopt;
  }
  return t_frames->get(plat, guard);
}

std::optional<std::uint32_t> vk_of(const RecordedEvent& e) {
  if (!e.data || !e.data->is_object()) return std::nullopt;
  const auto it = e.data->find("vk_code");
  if (it == e.data->end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  if (s && !s->empty()) return s;
  return std::nullopt;
}

struct ModifierKey {
  std::string_view name, key, code;
  std::uint32_t vk;
};
constexpr std::array<ModifierKey, 4> kModifierKeys = {{{"ctrl", "Control", "ControlLeft", 17},
                                                       {"alt", "Alt", "AltLeft", 18},
                                                       {"shift", "Shift", "ShiftLeft", 16},
                                                       {"meta", "Meta", "MetaLeft", 91}}};

Json modifier_args(const ModifierKey& m) {
  return {{"key", m.key}, {"code", m.code}, {"vk_code", m.vk}};
}

// A JSON integer of the signed 64-bit range (no fraction).
std::optional<std::int64_t> int64_of(const Json& data, std::string_view key) {
  const auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

bool names_desktop(const EventWindowInfo& info) {
  using base::ascii_lower;
  if (info.class_name) {
    const auto c = ascii_lower(*info.class_name);
    if (c.find("progman") != std::string::npos || c.find("workerw") != std::string::npos)
      return true;
  }
  return info.title && ascii_lower(*info.title) == "program manager";
}

std::optional<ScreenPoint32> screen_route(const RecordedEvent& e) {
  if (e.coords && e.coords->screen_x && e.coords->screen_y)
    return ScreenPoint32{round_i32(*e.coords->screen_x), round_i32(*e.coords->screen_y)};
  return std::nullopt;
}

std::optional<ScreenPoint32> window_route(platform::Platform& plat, const RecordedEvent& e,
                                          double wx, double wy,
                                          const std::optional<RecordingWindowRect>& start,
                                          const std::optional<WindowGuardSpec>& guard) {
  const auto r = recorded_dimensions(e, start, false);
  std::optional<Dimensions> t;
  if (guard)
    if (auto rect = frame_of(plat, *guard))
      t = Dimensions{static_cast<double>(rect->right) - rect->left,
                     static_cast<double>(rect->bottom) - rect->top};
  if (!t && start) t = Dimensions{start->width, start->height};
  if (!guard && !start) return screen_route(e);
  double x = wx, y = wy;
  if (r && t) {
    if (t->first > 0 && r->first > 0) x = wx * t->first / r->first;
    if (t->second > 0 && r->second > 0) y = wy * t->second / r->second;
  }
  std::optional<std::pair<double, double>> origin;
  if (guard)
    if (auto rect = frame_of(plat, *guard))
      origin = std::pair<double, double>{rect->left, rect->top};
  if (!origin && start) origin = std::pair{start->x, start->y};
  if (!origin) return screen_route(e);
  return ScreenPoint32{round_i32(x + origin->first), round_i32(y + origin->second)};
}

}  // namespace

WindowFrameCache::WindowFrameCache(std::chrono::milliseconds ttl) : ttl_(ttl), previous_(t_frames) {
  t_frames = this;
}

WindowFrameCache::~WindowFrameCache() { t_frames = previous_; }

std::optional<window_guard::WindowRect> WindowFrameCache::get(platform::Platform& plat,
                                                              const WindowGuardSpec& guard) {
  const std::string key = std::to_string(guard.hwnd.value_or(0)) + "|" +
                          std::to_string(guard.pid.value_or(0)) + "|" + guard.exe + "|" +
                          guard.class_name.value_or("") + "|" + guard.title.value_or("");
  const auto now = plat.clock().now();
  if (auto it = frames_.find(key); it != frames_.end() && now - it->second.at < ttl_)
    return it->second.frame;
  std::optional<window_guard::WindowRect> frame;
  if (auto r = window_guard::window_rect(plat, guard)) frame = *r;
  frames_[key] = Entry{frame, now};
  return frame;
}

std::optional<std::uint32_t> event_vk_code(const RecordedEvent& event) { return vk_of(event); }

std::optional<PressedKey> PressedKey::from_event(const RecordedEvent& event) {
  PressedKey k{non_empty(event.key), non_empty(event.code), vk_of(event)};
  if (!k.key && !k.code && !k.vk_code) return std::nullopt;
  return k;
}

bool PressedKey::matches_event(const RecordedEvent& event) const {
  const auto vk = vk_of(event);
  if (vk_code && vk) return *vk_code == *vk;
  if (code && !code->empty() && event.code && !event.code->empty()) return *code == *event.code;
  return key && !key->empty() && event.key && !event.key->empty() && *key == *event.key;
}

Json PressedKey::to_args() const {
  return {{"key", key ? Json(*key) : Json()},
          {"code", code ? Json(*code) : Json()},
          {"vk_code", vk_code ? Json(*vk_code) : Json()}};
}

tools::ToolResult invoke_with_active_modifiers(const tools::ToolExecutor& executor,
                                               std::string_view label, std::string_view tool,
                                               Json args, const RecordedModifiers& held) {
  const std::array<bool, 4> on = {held.ctrl, held.alt, held.shift, held.meta};
  const std::string base(label);
  std::size_t pressed = 0;
  std::array<std::size_t, 4> order{};
  for (std::size_t i = 0; i < kModifierKeys.size(); ++i) {
    if (!on[i]) continue;
    const auto& m = kModifierKeys[i];
    auto r =
        executor.invoke("key_down", base + "-mod-down-" + std::string(m.name), modifier_args(m));
    if (!r.success) {
      while (pressed > 0) {
        const auto& u = kModifierKeys[order[--pressed]];
        (void)executor.invoke("key_up", base + "-mod-up-" + std::string(u.name), modifier_args(u));
      }
      return r;
    }
    order[pressed++] = i;
  }
  auto result = executor.invoke(tool, base, std::move(args));
  while (pressed > 0) {
    const auto& u = kModifierKeys[order[--pressed]];
    (void)executor.invoke("key_up", base + "-mod-up-" + std::string(u.name), modifier_args(u));
  }
  return result;
}

std::optional<Dimensions> recorded_dimensions(const RecordedEvent& event,
                                              const std::optional<RecordingWindowRect>& start,
                                              bool client) {
  if (event.data && event.data->is_object()) {
    const auto w = int64_of(*event.data, client ? "client_width" : "window_width");
    const auto h = int64_of(*event.data, client ? "client_height" : "window_height");
    if (w && h && *w > 0 && *h > 0)
      return Dimensions{static_cast<double>(*w), static_cast<double>(*h)};
  }
  if (start) return Dimensions{start->width, start->height};
  return std::nullopt;
}

std::optional<Dimensions> current_dimensions(platform::Platform& plat,
                                             const std::optional<WindowGuardSpec>& guard,
                                             const std::optional<RecordingWindowRect>& start) {
  if (guard)
    if (auto s = window_guard::client_size(plat, *guard))
      return Dimensions{static_cast<double>(s->width), static_cast<double>(s->height)};
  if (start) return Dimensions{start->width, start->height};
  return std::nullopt;
}

std::optional<ScreenPoint32> resolve_click_coords(platform::Platform& plat,
                                                  const RecordedEvent& event,
                                                  const std::optional<RecordingWindowRect>& start,
                                                  const std::optional<WindowGuardSpec>& guard) {
  if (!event.coords) return std::nullopt;
  const auto& c = *event.coords;
  if (!c.window_x || !c.window_y) return screen_route(event);
  const double wx = *c.window_x, wy = *c.window_y;
  bool client = false;
  if (event.data && event.data->is_object()) {
    const auto it = event.data->find("coord_space");
    client = it != event.data->end() && it->is_string() && *it == "client";
  }
  if (client && guard) {
    const auto r = recorded_dimensions(event, start, true);
    const auto cur = current_dimensions(plat, guard, start);
    double x = wx, y = wy;
    if (r && cur) {
      if (r->first > 0 && cur->first > 0) x = wx * cur->first / r->first;
      if (r->second > 0 && cur->second > 0) y = wy * cur->second / r->second;
    }
    if (auto p = window_guard::client_point_to_screen(plat, *guard, round_i32(x), round_i32(y)))
      return ScreenPoint32{p->x, p->y};
  }
  return window_route(plat, event, wx, wy, start, guard);
}

std::optional<ScreenPoint32> resolve_drag_coords(platform::Platform& plat,
                                                 const RecordedEvent& event,
                                                 const std::optional<RecordingWindowRect>& start,
                                                 const std::optional<WindowGuardSpec>& guard,
                                                 const std::optional<EventWindowInfo>& info) {
  if (info && names_desktop(*info))
    if (auto p = screen_route(event)) return p;
  return resolve_click_coords(plat, event, start, guard);
}

}  // namespace recording
