// Errors of the record reader, worded like a typical strict JSON deserializer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace pavro::json {

// One reading error: its message and, for errors found in JSON text, where it was found.
struct Error {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when the error carries no position
  std::size_t column = 0;  // bytes from the start of the line

  bool positioned() const { return line != 0; }
  // "message at line L column C", or the message alone when it has no position.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

// What a value was expected to be, as the messages name it ("u64", "struct TemplateSet",
// "struct variant TargetSpec::ScreenPoint"). Kept as pieces so building it costs nothing
// until a message needs it.
class Expect {
 public:
  constexpr Expect(std::string_view a) : parts_{a} {}  // NOLINT(google-explicit-constructor)
  constexpr Expect(std::string_view a, std::string_view b, std::string_view c = {},
                   std::string_view d = {})
      : parts_{a, b, c, d} {}
  std::string str() const;

 private:
  std::array<std::string_view, 4> parts_{};
};

// Descriptions of what was found instead ("null", "integer `5`", "string \"a\"", ...).
namespace found {
std::string null();
std::string boolean(bool v);
std::string integer(std::uint64_t v);
std::string integer(std::int64_t v);
std::string floating(double v);
std::string string(std::string_view v);
std::string sequence();
std::string map();
std::string unit_variant();
}  // namespace found

Error invalid_type(std::string_view found, const Expect& expected);
Error invalid_value(std::string_view found, const Expect& expected);
Error invalid_length(std::size_t length, const Expect& expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error custom(std::string message);

}  // namespace pavro::json
