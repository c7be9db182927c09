// Levels and named, typed fields of structured log events.
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace logger {

// Most severe first; a level "passes" a filter when it is at most as verbose as the filter.
enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_text(Level level);

// One named field of an event. The value is borrowed: it must live until the logging call
// returns (temporaries in the call's own expression do). An optional value that is not set
// makes an absent field, which is not recorded.
class Field {
 public:
  enum class Kind : std::uint8_t { Absent, I64, U64, F64, Bool, Str, Bytes, Debug, Json };

  Field(std::string_view name, bool value) : name_(name), kind_(Kind::Bool), b_(value) {}

  template <std::integral T>
  requires(!std::same_as<T, bool>) Field(std::string_view name, T value) : name_(name) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::I64;
      i_ = value;
    } else {
      kind_ = Kind::U64;
      u_ = value;
    }
  }

  template <std::floating_point T>
  Field(std::string_view name, T value) : name_(name), kind_(Kind::F64), f_(value) {}

  Field(std::string_view name, std::string_view text) : name_(name), kind_(Kind::Str), s_(text) {}
  Field(std::string_view name, const char* text)
      : Field(name, std::string_view(text == nullptr ? "" : text)) {}
  Field(std::string_view name, const std::string& text) : Field(name, std::string_view(text)) {}

  template <class T>
  Field(std::string_view name, const std::optional<T>& value) : name_(name) {
    if (value) *this = Field(name, *value);
  }

  // A value in its debug or display form: `text` is recorded like a text, except that the
  // text "null" is never special (see JsonVisitorWithRaw::record_debug).
  static Field debug(std::string_view name, std::string_view text) {
    Field f(name);
    f.kind_ = Kind::Debug;
    f.s_ = text;
    return f;
  }
  static Field debug(std::string_view name, const std::string& text) {
    return debug(name, std::string_view(text));
  }
  static Field debug(std::string_view name, const char* text) {
    return debug(name, std::string_view(text));
  }
  static Field debug(std::string_view name, const std::optional<std::string>& text) {
    return text ? debug(name, std::string_view(*text)) : Field(name);
  }

  // Raw bytes, written as an array of integers.
  static Field bytes(std::string_view name, std::span<const std::uint8_t> data) {
    Field f(name);
    f.kind_ = Kind::Bytes;
    f.s_ = std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
    return f;
  }

  // A JSON value, embedded as it is: the same line as recording its compact text under a
  // name that embeds JSON, without writing and parsing the text. The value must not be a
  // JSON string (the text rules treat those differently).
  static Field json(std::string_view name, const nlohmann::json& value) {
    Field f(name);
    f.kind_ = Kind::Json;
    f.j_ = &value;
    return f;
  }

  // An absent field.
  static Field absent(std::string_view name) { return Field(name); }

  std::string_view name() const { return name_; }
  Kind kind() const { return kind_; }
  std::int64_t i64() const { return i_; }
  std::uint64_t u64() const { return u_; }
  double f64() const { return f_; }
  bool boolean() const { return b_; }
  std::string_view text() const { return s_; }
  const nlohmann::json& json_value() const { return *j_; }

 private:
  explicit Field(std::string_view name) : name_(name) {}

  std::string_view name_;
  Kind kind_ = Kind::Absent;
  union {
    std::int64_t i_ = 0;
    std::uint64_t u_;
    double f_;
    bool b_;
    const nlohmann::json* j_;
  };
  std::string_view s_;
};

}  // namespace logger
