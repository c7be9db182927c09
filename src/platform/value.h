// Typed property values, shaped like the values of the system's window list: a window entry
// is a dictionary of numbers, texts, booleans, dictionaries and arrays. Entries may be
// malformed (a key missing, a value of an unexpected type, a fractional number), and callers
// read them defensively through the accessors below.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// A number as the system stores it: either an integer or a floating-point value.
class Number {
 public:
  Number() = default;
  Number(std::int64_t v) : v_(v) {}       // NOLINT: implicit on purpose
  Number(int v) : v_(std::int64_t{v}) {}  // NOLINT
  Number(double v) : v_(v) {}             // NOLINT

  bool is_integer() const { return std::holds_alternative<std::int64_t>(v_); }

  // The value as a signed 64-bit integer, present only when the conversion loses nothing:
  // a fractional, non-finite or out-of-range floating-point value gives no value.
  std::optional<std::int64_t> to_i64() const;

  // The value as a double (an integer converts with the usual rounding).
  double to_f64() const;

  friend bool operator==(const Number&, const Number&) = default;

 private:
  std::variant<std::int64_t, double> v_{std::int64_t{0}};
};

class Value;
struct DictionaryEntry;

// An ordered list of values.
using Array = std::vector<Value>;

// A map from text keys to values. Keys are unique; insertion order is kept.
class Dictionary {
 public:
  Dictionary() = default;
  Dictionary(std::initializer_list<DictionaryEntry> entries);

  // The value stored under `key`, or nullptr when there is none.
  const Value* find(std::string_view key) const;
  // Stores `value` under `key`, replacing an earlier value.
  Dictionary& set(std::string key, Value value);
  // Removes `key`; answers whether it was present.
  bool erase(std::string_view key);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<DictionaryEntry>& entries() const { return entries_; }

  friend bool operator==(const Dictionary&, const Dictionary&);

 private:
  std::vector<DictionaryEntry> entries_;
};

enum class ValueType { number, string, boolean, dictionary, array };

// One typed value.
class Value {
 public:
  Value() : v_(Number{}) {}
  Value(Number n) : v_(n) {}                               // NOLINT: implicit on purpose
  Value(std::int64_t n) : v_(Number{n}) {}                 // NOLINT
  Value(int n) : v_(Number{n}) {}                          // NOLINT
  Value(std::uint32_t n) : v_(Number{std::int64_t{n}}) {}  // NOLINT
  Value(double n) : v_(Number{n}) {}                       // NOLINT
  Value(bool b) : v_(b) {}                                 // NOLINT
  Value(std::string s) : v_(std::move(s)) {}               // NOLINT
  Value(const char* s) : v_(std::string(s)) {}             // NOLINT
  Value(Dictionary d) : v_(std::move(d)) {}                // NOLINT
  Value(Array a) : v_(std::move(a)) {}                     // NOLINT

  ValueType type() const { return static_cast<ValueType>(v_.index()); }

  // Typed views: nullptr when the value is of another type.
  const Number* as_number() const { return std::get_if<Number>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const bool* as_boolean() const { return std::get_if<bool>(&v_); }
  const Dictionary* as_dictionary() const { return std::get_if<Dictionary>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }

  // A number that converts to a signed 64-bit integer without loss (see Number::to_i64).
  std::optional<std::int64_t> to_i64() const;

  friend bool operator==(const Value&, const Value&);

 private:
  std::variant<Number, std::string, bool, Dictionary, Array> v_;
};

struct DictionaryEntry {
  std::string key{};
  Value value{};
  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

}  // namespace platform
