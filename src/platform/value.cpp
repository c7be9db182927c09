#include "platform/value.h"

#include <cmath>

namespace platform {

std::optional<std::int64_t> Number::to_i64() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  const double d = std::get<double>(v_);
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  // [-2^63, 2^63): both bounds are exact doubles.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

double Number::to_f64() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return std::get<double>(v_);
}

Dictionary::Dictionary(std::initializer_list<DictionaryEntry> entries) {
  for (const auto& e : entries) set(e.key, e.value);
}

const Value* Dictionary::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

Dictionary& Dictionary::set(std::string key, Value value) {
  for (auto& e : entries_) {
    if (e.key == key) {
      e.value = std::move(value);
      return *this;
    }
  }
  entries_.push_back(DictionaryEntry{std::move(key), std::move(value)});
  return *this;
}

bool Dictionary::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

bool operator==(const Dictionary& a, const Dictionary& b) { return a.entries_ == b.entries_; }

std::optional<std::int64_t> Value::to_i64() const {
  if (const auto* n = as_number()) return n->to_i64();
  return std::nullopt;
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace platform
