#pragma once
// Fills each "{}" of a pattern with the next argument, written as a stream would write it.

#include <sstream>
#include <string>
#include <string_view>

namespace updater::detail {

inline void fill_next(std::ostringstream& out, std::string_view& pattern) {
  out << pattern;
  pattern = {};
}

template <typename First, typename... Rest>
void fill_next(std::ostringstream& out, std::string_view& pattern, const First& first,
               const Rest&... rest) {
  const auto slot = pattern.find("{}");
  if (slot == std::string_view::npos) {
    fill_next(out, pattern);
    return;
  }
  out << pattern.substr(0, slot) << first;
  pattern.remove_prefix(slot + 2);
  fill_next(out, pattern, rest...);
}

template <typename... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  std::ostringstream out;
  fill_next(out, pattern, args...);
  return out.str();
}

}  // namespace updater::detail
