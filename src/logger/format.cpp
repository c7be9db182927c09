#include "logger/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/text.h"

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

// Decodes one UTF-8 sequence at `s[i]`; answers its length and code point, or 0 when the
// bytes there are not well-formed UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void append_json_value(std::string& out, const json& value) {
  out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void append_two(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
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

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no escaping in one go.
    std::size_t run = i;
    while (run < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp;
      std::size_t len = decode_utf8(text, i, cp);
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        ++i;
      } else {
        out.append(text.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

bool append_rfc3339_utc(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(t);
  auto day = floor<days>(ns);
  year_month_day ymd{day};
  int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return false;
  hh_mm_ss<nanoseconds> tod{ns - day};
  char buf[32];
  char* p = buf;
  auto put = [&](unsigned v, int width) {
    for (int k = width - 1; k >= 0; --k) {
      p[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += width;
  };
  put(static_cast<unsigned>(y), 4);
  *p++ = '-';
  put(static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  put(static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  put(static_cast<unsigned>(tod.hours().count()), 2);
  *p++ = ':';
  put(static_cast<unsigned>(tod.minutes().count()), 2);
  *p++ = ':';
  put(static_cast<unsigned>(tod.seconds().count()), 2);
  auto frac = static_cast<unsigned>(tod.subseconds().count());
  if (frac != 0) {
    *p++ = '.';
    int digits = 9;
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    put(frac, digits);
  }
  *p++ = 'Z';
  out.append(buf, p);
  return true;
}

std::optional<std::string> rfc3339_utc(std::chrono::system_clock::time_point t) {
  std::string out;
  if (!append_rfc3339_utc(out, t)) return std::nullopt;
  return out;
}

std::string utc_date_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  year_month_day ymd{floor<days>(t)};
  std::string out;
  int y = static_cast<int>(ymd.year());
  out += std::to_string(y);
  out.push_back('-');
  append_two(out, static_cast<unsigned>(ymd.month()));
  out.push_back('-');
  append_two(out, static_cast<unsigned>(ymd.day()));
  return out;
}

// --- JsonVisitorWithRaw ---------------------------------------------------------------------

void JsonVisitorWithRaw::push(std::string_view name, std::size_t begin) {
  entries_.push_back(
      {name, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(values_.size())});
}

void JsonVisitorWithRaw::record_f64(std::string_view name, double value) {
  std::size_t begin = values_.size();
  append_json_double(values_, value);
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
    append_json_string(values_, text);
  } else {
    bool raw_name = name == "payload" || (name.size() >= 5 && name.ends_with("_json"));
    if (raw_name || !parsed->is_string()) {
      append_json_value(values_, *parsed);
    } else {
      append_json_string(values_, text);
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
    append_json_string(out, entries_[k].name);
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
  if (!append_rfc3339_utc(out, now)) return false;
  out += "\",\"level\":\"";
  out += level_text(level);
  out += "\",\"fields\":";
  formatter.format_fields(out, message, fields);
  out += "}\n";
  return true;
}

}  // namespace logger

namespace logger {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string debug_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\u{";
          if (cp >= 0x10) out.push_back(kHex[cp >> 4]);
          out.push_back(kHex[cp & 0xF]);
          out += "}";
        } else {
          out.append(text.data() + i, len);
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

}  // namespace logger
