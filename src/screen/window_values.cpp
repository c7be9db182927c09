#include "screen/window_values.h"

#include <cmath>
#include <limits>

namespace screen {

std::optional<std::int64_t> to_i64(const platform::Value* value) {
  if (!value) return std::nullopt;
  return value->to_i64();
}

std::optional<std::string> to_string(const platform::Value* value) {
  if (!value) return std::nullopt;
  if (const auto* s = value->as_string()) return *s;
  return std::nullopt;
}

const platform::Value* member(const platform::Dictionary* dict, std::string_view key) {
  return dict ? dict->find(key) : nullptr;
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t s = std::int64_t{a} + std::int64_t{b};
  if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(s);
}

std::int32_t clamp_to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);  // truncates towards zero
}

}  // namespace screen
