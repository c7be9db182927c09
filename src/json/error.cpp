#include "json/error.h"

#include <cmath>
#include <cstdio>

#include "base/json_text.h"
#include "base/number_text.h"

namespace pavro::json {

std::string Error::text() const {
  if (!positioned()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Expect::str() const {
  std::string out;
  for (auto p : parts_) out += p;
  return out;
}

namespace found {

std::string null() { return "null"; }
std::string boolean(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string integer(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string floating(double v) {
  if (std::isfinite(v)) return "floating point `" + base::shortest_text(v) + "`";
  return std::string("floating point `") + (std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf")) + "`";
}

std::string string(std::string_view v) { return "string " + base::debug_quote(v); }

std::string sequence() { return "sequence"; }
std::string map() { return "map"; }
std::string unit_variant() { return "unit variant"; }

}  // namespace found

Error invalid_type(std::string_view found, const Expect& expected) {
  return custom("invalid type: " + std::string(found) + ", expected " + expected.str());
}

Error invalid_value(std::string_view found, const Expect& expected) {
  return custom("invalid value: " + std::string(found) + ", expected " + expected.str());
}

Error invalid_length(std::size_t length, const Expect& expected) {
  return custom("invalid length " + std::to_string(length) + ", expected " + expected.str());
}

Error missing_field(std::string_view name) {
  return custom("missing field `" + std::string(name) + "`");
}

Error duplicate_field(std::string_view name) {
  return custom("duplicate field `" + std::string(name) + "`");
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string msg = "unknown variant `" + std::string(name) + "`, ";
  if (expected.empty()) {
    msg += "there are no variants";
  } else if (expected.size() == 1) {
    msg += "expected `" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    msg += "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    msg += "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(expected[i]) + "`";
    }
  }
  return custom(std::move(msg));
}

Error custom(std::string message) { return Error{std::move(message), 0, 0}; }

}  // namespace pavro::json
