// Small arithmetic and JSON helpers of the runtime: saturating 32-bit sums, floats written
// as JSON numbers, and the UTC time text of trace records.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace runtime {

using Json = nlohmann::json;

constexpr std::int32_t sat_i32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
constexpr std::int32_t sat_add(std::int32_t a, std::int32_t b) {
  return sat_i32(static_cast<std::int64_t>(a) + b);
}
constexpr std::int32_t sat_sub(std::int32_t a, std::int32_t b) {
  return sat_i32(static_cast<std::int64_t>(a) - b);
}
constexpr std::uint32_t sat_inc(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}
constexpr std::uint64_t sat_inc(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

// A 32-bit float as the JSON number of the same value; null when it is not finite.
inline Json float_json(float v) {
  if (!std::isfinite(v)) return Json(nullptr);
  return Json(static_cast<double>(v));
}

// The current UTC time as RFC 3339 text with the offset "+00:00" and a fraction of 0, 3, 6
// or 9 digits, as many as it needs.
std::string now_rfc3339();

// A float rounded half away from zero to a signed 32-bit integer, saturating; NaN gives 0.
std::int32_t round_to_i32(double v);
// The same to an unsigned 32-bit integer (negative values give 0).
std::uint32_t round_to_u32(double v);

}  // namespace runtime
