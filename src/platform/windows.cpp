#include "platform/windows.h"

#include <unistd.h>

namespace platform {

Pid own_pid() { return static_cast<Pid>(::getpid()); }

Dictionary make_window_entry(WindowNumber number, Pid owner_pid, std::string_view owner_name,
                             std::string_view title, const Rect& bounds, std::int64_t layer,
                             bool on_screen) {
  Dictionary b;
  b.set(std::string(window_keys::x), Value(bounds.x));
  b.set(std::string(window_keys::y), Value(bounds.y));
  b.set(std::string(window_keys::width), Value(bounds.width));
  b.set(std::string(window_keys::height), Value(bounds.height));
  Dictionary d;
  d.set(std::string(window_keys::number), Value(std::int64_t{number}));
  d.set(std::string(window_keys::owner_pid), Value(std::int64_t{owner_pid}));
  d.set(std::string(window_keys::owner_name), Value(std::string(owner_name)));
  d.set(std::string(window_keys::name), Value(std::string(title)));
  d.set(std::string(window_keys::bounds), Value(std::move(b)));
  d.set(std::string(window_keys::layer), Value(layer));
  d.set(std::string(window_keys::is_onscreen), Value(on_screen));
  return d;
}

}  // namespace platform
