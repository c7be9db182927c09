// Writes JSON text, compact (no white space) or pretty (two-space indentation, one member or
// element per line, ": " between key and value, "[]" and "{}" for empty containers, no final
// line break).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pavro::json {

enum class Style { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void integer(std::uint64_t v);
  template <std::integral I>
  requires(!std::same_as<I, bool>) void integer(I v) {
    if constexpr (std::is_signed_v<I>)
      integer(static_cast<std::int64_t>(v));
    else
      integer(static_cast<std::uint64_t>(v));
  }
  // Shortest text that reads back as the same value of the given width; null when not finite.
  void number(float v);
  void number(double v);
  // Escapes only '"', '\\' and control characters; bytes that are not UTF-8 become U+FFFD.
  void string(std::string_view v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // A run-time value, object members in ascending key order.
  void value(const nlohmann::json& v);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool object;
    bool empty = true;
  };
  void before_value();
  void newline_indent();

  Style style_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// A run-time value as text, object members in ascending key order.
std::string dump(const nlohmann::json& v, Style style = Style::Compact);

}  // namespace pavro::json
