#include "json/writer.h"

#include <cmath>
#include <map>

#include "base/json_text.h"
#include "base/number_text.h"

namespace pavro::json {

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (!top.empty) out_.push_back(',');
  top.empty = false;
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::integer(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::integer(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::number(float v) {
  if (!std::isfinite(v)) return null();
  before_value();
  out_ += base::shortest_text(v);
}

void Writer::number(double v) {
  if (!std::isfinite(v)) return null();
  before_value();
  out_ += base::shortest_text(v);
}

void Writer::string(std::string_view v) {
  before_value();
  base::append_json_string(out_, v);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true});
}

void Writer::key(std::string_view k) {
  Level& top = stack_.back();
  if (!top.empty) out_.push_back(',');
  top.empty = false;
  if (style_ == Style::Pretty) newline_indent();
  base::append_json_string(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && style_ == Style::Pretty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false});
}

void Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && style_ == Style::Pretty) newline_indent();
  out_.push_back(']');
}

void Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      null();
      break;
    case T::boolean:
      boolean(v.get<bool>());
      break;
    case T::number_integer:
      integer(v.get<std::int64_t>());
      break;
    case T::number_unsigned:
      integer(v.get<std::uint64_t>());
      break;
    case T::number_float:
      number(v.get<double>());
      break;
    case T::string:
      string(v.get_ref<const std::string&>());
      break;
    case T::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case T::object:
      // nlohmann::json keeps its members ordered by key already.
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      break;
  }
}

std::string dump(const nlohmann::json& v, Style style) {
  Writer w(style);
  w.value(v);
  return w.take();
}

}  // namespace pavro::json
