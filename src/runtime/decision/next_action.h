// What an attempt of a find-and-click run does next, and the last action of a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace decision {

struct Click {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Click&, const Click&) = default;
};
struct Wait {
  std::uint32_t ms = 0;
  friend bool operator==(const Wait&, const Wait&) = default;
};
struct RetryLocate {
  friend bool operator==(const RetryLocate&, const RetryLocate&) = default;
};
struct Abort {
  std::string reason;
  friend bool operator==(const Abort&, const Abort&) = default;
};

using NextAction = std::variant<Click, Wait, RetryLocate, Abort>;

// "Click", "Wait", "RetryLocate" or "Abort": the texts written as "action" and "final_action".
inline std::string_view action_name(const NextAction& a) {
  static constexpr std::string_view names[] = {"Click", "Wait", "RetryLocate", "Abort"};
  return names[a.index()];
}

}  // namespace decision
