// The value types every part of the framework seam speaks in.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace framework {

// Failures are values: the error is a human-readable text.
template <class T>
using Result = std::expected<T, std::string>;

// Event payloads. Objects keep the order of their members as built, so typed records reach
// the pages in their declared order; a nlohmann::json value converts implicitly (its object
// members are already in ascending key order).
using Json = nlohmann::ordered_json;

}  // namespace framework
