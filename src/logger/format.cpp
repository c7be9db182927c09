#include "logger/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json_text.h"
#include "base/number_text.h"
#include "base/text.h"
#include "base/utc_time.h"

namespace logger {
namespace {

using nlohmann::json;

// JSON's own white space.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Could `text` start a JSON value? A cheap test that spares the parser most plain texts.
bool may_be_json(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_json_space(text[i])) ++i;
  if (i == text.size()) return false;
  char c = text[i];
  return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' ||
         c == 'f' || c == 'n';
}

std::optional<json> parse_whole(std::string_view text) {
  if (!may_be_json(text)) return std::nullopt;
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void append_json_value(std::string& out, const json& value) {
  out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::optional<json> parse_json_field(std::string_view text) {
  std::optional<json> value = parse_whole(text);
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const std::string& inner = value->get_ref<const std::string&>();
    std::string_view content = base::trim_unicode_space_start(inner);
    if (!content.empty() && (content.front() == '{' || content.front() == '[')) {
      json again = json::parse(inner, nullptr, /*allow_exceptions=*/false);
      if (!again.is_discarded()) return again;
    }
  }
  return value;
}

// --- JsonVisitorWithRaw ---------------------------------------------------------------------

void JsonVisitorWithRaw::push(std::string_view name, std::size_t begin) {
  entries_.push_back(
      {name, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(values_.size())});
}

void JsonVisitorWithRaw::record_f64(std::string_view name, double value) {
  std::size_t begin = values_.size();
  base::append_json_number(values_, value);
  push(name, begin);
}

void JsonVisitorWithRaw::record_i64(std::string_view name, std::int64_t value) {
  std::size_t begin = values_.size();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  values_.append(buf, end);
  push(name, begin);
}

void JsonVisitorWithRaw::record_u64(std::string_view name, std::uint64_t value) {
  std::size_t begin = values_.size();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  values_.append(buf, end);
  push(name, begin);
}

void JsonVisitorWithRaw::record_bool(std::string_view name, bool value) {
  std::size_t begin = values_.size();
  values_ += value ? "true" : "false";
  push(name, begin);
}

void JsonVisitorWithRaw::record_bytes(std::string_view name, std::span<const std::uint8_t> value) {
  std::size_t begin = values_.size();
  values_.push_back('[');
  for (std::size_t k = 0; k < value.size(); ++k) {
    if (k != 0) values_.push_back(',');
    values_ += std::to_string(value[k]);
  }
  values_.push_back(']');
  push(name, begin);
}

void JsonVisitorWithRaw::record_text(std::string_view name, std::string_view text, bool null_rule) {
  std::size_t begin = values_.size();
  if (null_rule && text == "null" && (name == "intent_id" || name == "step_id")) {
    values_ += "null";
    push(name, begin);
    return;
  }
  std::optional<json> parsed = parse_json_field(text);
  if (!parsed) {
    base::append_json_string(values_, text);
  } else {
    bool raw_name = name == "payload" || (name.size() >= 5 && name.ends_with("_json"));
    if (raw_name || !parsed->is_string()) {
      append_json_value(values_, *parsed);
    } else {
      base::append_json_string(values_, text);
    }
  }
  push(name, begin);
}

void JsonVisitorWithRaw::record_str(std::string_view name, std::string_view value) {
  record_text(name, value, /*null_rule=*/true);
}

void JsonVisitorWithRaw::record_json(std::string_view name, const json& value) {
  std::size_t begin = values_.size();
  append_json_value(values_, value);
  push(name, begin);
}

void JsonVisitorWithRaw::record_debug(std::string_view name, std::string_view text) {
  record_text(name, text, /*null_rule=*/false);
}

void JsonVisitorWithRaw::record(const Field& field) {
  switch (field.kind()) {
    case Field::Kind::Absent:
      return;
    case Field::Kind::I64:
      return record_i64(field.name(), field.i64());
    case Field::Kind::U64:
      return record_u64(field.name(), field.u64());
    case Field::Kind::F64:
      return record_f64(field.name(), field.f64());
    case Field::Kind::Bool:
      return record_bool(field.name(), field.boolean());
    case Field::Kind::Str:
      return record_str(field.name(), field.text());
    case Field::Kind::Debug:
      return record_debug(field.name(), field.text());
    case Field::Kind::Json:
      return record_json(field.name(), field.json_value());
    case Field::Kind::Bytes: {
      std::string_view raw = field.text();
      return record_bytes(field.name(),
                          {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    }
  }
}

void JsonVisitorWithRaw::finish(std::string& out) {
  // Ascending byte order of the names; among equal names the last recorded wins.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.name < b.name; });
  out.push_back('{');
  bool first = true;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    if (k + 1 < entries_.size() && entries_[k + 1].name == entries_[k].name) continue;
    if (!first) out.push_back(',');
    first = false;
    base::append_json_string(out, entries_[k].name);
    out.push_back(':');
    out.append(values_, entries_[k].begin, entries_[k].end - entries_[k].begin);
  }
  out.push_back('}');
  clear();
}

void JsonVisitorWithRaw::clear() {
  entries_.clear();
  values_.clear();
}

void JsonFieldsWithRaw::format_fields(std::string& out, std::string_view message,
                                      std::span<const Field> fields) {
  visitor_.clear();
  visitor_.record_debug("message", message);
  for (const Field& field : fields) visitor_.record(field);
  visitor_.finish(out);
}

bool format_line(std::string& out, JsonFieldsWithRaw& formatter,
                 std::chrono::system_clock::time_point now, Level level, std::string_view message,
                 std::span<const Field> fields) {
  out.clear();
  out += "{\"timestamp\":\"";
  if (!base::append_utc_text(out, now, base::UtcForm::Zulu)) return false;
  out += "\",\"level\":\"";
  out += level_text(level);
  out += "\",\"fields\":";
  formatter.format_fields(out, message, fields);
  out += "}\n";
  return true;
}

}  // namespace logger

namespace logger {}  // namespace logger
