#pragma once

#include <expected>
#include <string>

namespace logger {

// Failures are values: the error is a human-readable text.
template <class T>
using Result = std::expected<T, std::string>;

}  // namespace logger
