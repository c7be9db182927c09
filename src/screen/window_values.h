// Defensive readers of window-list values (platform/value.h): a key may be missing, and a
// value may be of another type than expected or a fractional number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/value.h"

namespace screen {

// A number that converts to a signed 64-bit integer without loss; nothing for a missing
// value, a fractional or out-of-range number, or a value of another type.
std::optional<std::int64_t> to_i64(const platform::Value* value);

// A text value; nothing for a missing value or a value of another type.
std::optional<std::string> to_string(const platform::Value* value);

// The value under `key` of a dictionary (nullptr when `dict` is null or lacks the key).
const platform::Value* member(const platform::Dictionary* dict, std::string_view key);

// Integer helpers shared by the window and capture code.
std::int32_t saturating_add(std::int32_t a, std::int32_t b);
// A double as a signed 32-bit integer: clamped to the range, truncated towards zero, NaN 0.
std::int32_t clamp_to_i32(double v);

}  // namespace screen
