// Kept as one file: the reader is one scanner over one text buffer. The element and member
// access classes, the low-level scanning (strings, numbers, whitespace, error positions) and
// the whole-value dispatch all work on the same cursor and share the same error texts, so
// splitting them would only move the cursor state into a header for no reader's benefit.

#include "json/text_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/utf8.h"

namespace pavro::json {
namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

std::string found_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return found::integer(n.u);
    case Number::Kind::Signed:
      return found::integer(n.i);
    case Number::Kind::Float:
      break;
  }
  return found::floating(n.f);
}

// Decimal magnitude of a number lexeme (position of its first significant digit relative to
// the decimal point, exponent included): tells overflow from underflow when conversion fails.
long long decimal_magnitude(std::string_view lex) {
  std::size_t e = lex.find_first_of("eE");
  std::string_view mant = lex.substr(0, e);
  long long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view es = lex.substr(e + 1);
    bool neg = !es.empty() && es[0] == '-';
    if (!es.empty() && (es[0] == '-' || es[0] == '+')) es.remove_prefix(1);
    for (char c : es) {
      exp = exp * 10 + (c - '0');
      if (exp > 1000000) break;
    }
    if (neg) exp = -exp;
  }
  if (!mant.empty() && mant[0] == '-') mant.remove_prefix(1);
  std::size_t dot = mant.find('.');
  std::string_view ip = mant.substr(0, dot);
  std::size_t nz = ip.find_first_not_of('0');
  if (nz != std::string_view::npos) return static_cast<long long>(ip.size() - nz) + exp;
  if (dot == std::string_view::npos) return std::numeric_limits<long long>::min();
  std::string_view fp = mant.substr(dot + 1);
  std::size_t fnz = fp.find_first_not_of('0');
  if (fnz == std::string_view::npos) return std::numeric_limits<long long>::min();
  return -static_cast<long long>(fnz) + exp;
}

}  // namespace

// ---- element and member access ---------------------------------------------------------

class TextSeq final : public SeqAccess {
 public:
  explicit TextSeq(TextReader& r) : r_(r) {}
  Result<bool> next() override { return r_.has_next_element(first_); }

 private:
  TextReader& r_;
  bool first_ = true;
};

class TextMap final : public MapAccess {
 public:
  explicit TextMap(TextReader& r) : r_(r) {}
  Result<std::optional<std::string>> next_key() override {
    auto has = r_.has_next_key(first_);
    if (!has) return std::unexpected(std::move(has.error()));
    if (!*has) return std::optional<std::string>{};
    r_.eat();  // the opening quote
    auto key = r_.parse_str();
    if (!key) return std::unexpected(std::move(key.error()));
    return std::optional<std::string>{std::move(*key)};
  }
  Result<void> value() override { return r_.parse_object_colon(); }

 private:
  TextReader& r_;
  bool first_ = true;
};

// Body of a variant given as {"Name": body} (map form) or as the string "Name" (unit form).
class TextVariantBody final : public VariantAccess {
 public:
  TextVariantBody(TextReader& r, bool has_body) : r_(r), has_body_(has_body) {}

  Result<void> unit() override {
    if (!has_body_) return {};
    int c = r_.skip_ws();
    if (c < 0) return std::unexpected(r_.peek_error(kEofValue));
    if (c == 'n') {
      r_.eat();
      return r_.parse_ident("ull");
    }
    return std::unexpected(r_.peek_invalid_type(Expect("unit")));
  }
  Result<void> newtype() override {
    if (!has_body_)
      return std::unexpected(invalid_type(found::unit_variant(), Expect("newtype variant")));
    return {};
  }
  Result<void> record(const Expect& expected, SeqVisitor seq, MapVisitor map) override {
    if (!has_body_)
      return std::unexpected(invalid_type(found::unit_variant(), Expect("struct variant")));
    return r_.read_record(expected, seq, map);
  }

 private:
  TextReader& r_;
  bool has_body_;
};

// ---- low-level scanning ----------------------------------------------------------------

int TextReader::skip_ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++i_;
  }
  return peek();
}

Error TextReader::at(std::string message, std::size_t index) const {
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  return Error{std::move(message), line, index - start_of_line};
}

Error TextReader::peek_error(std::string message) const {
  return at(std::move(message), std::min(s_.size(), i_ + 1));
}

Error TextReader::locate(Error e) {
  if (e.positioned()) return e;
  Error placed = error(std::move(e.message));
  return placed;
}

Result<void> TextReader::enter() {
  if (--remaining_depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
  return {};
}

Result<void> TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next_char();
    if (c < 0) return std::unexpected(error(kEofValue));
    if (c != static_cast<unsigned char>(expected)) return std::unexpected(error("expected ident"));
  }
  return {};
}

// At a '-' or a digit. Integers without fraction or exponent stay integers while they fit.
Result<Number> TextReader::parse_number() {
  const std::size_t start = i_;
  bool negative = false;
  if (peek() == '-') {
    eat();
    negative = true;
  }
  int c = next_char();
  if (c < 0) return std::unexpected(error(kEofValue));
  if (c == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error("invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return std::unexpected(error("invalid number"));
  }
  bool is_float = false;
  if (peek() == '.') {
    eat();
    is_float = true;
    if (!is_digit(peek()))
      return std::unexpected(peek_error(peek() < 0 ? kEofValue : "invalid number"));
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    is_float = true;
    if (peek() == '+' || peek() == '-') eat();
    int d = next_char();
    if (d < 0) return std::unexpected(error(kEofValue));
    if (!is_digit(d)) return std::unexpected(error("invalid number"));
    while (is_digit(peek())) eat();
  }
  std::string_view lex = s_.substr(start, i_ - start);
  Number n;
  if (!is_float) {
    std::string_view digits = negative ? lex.substr(1) : lex;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc{}) {
      if (!negative) {
        n.kind = Number::Kind::Unsigned;
        n.u = v;
        return n;
      }
      if (v == 0) {
        n.kind = Number::Kind::Float;
        n.f = -0.0;
        return n;
      }
      if (v <= (std::uint64_t{1} << 63)) {
        n.kind = Number::Kind::Signed;
        n.i = v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(v);
        return n;
      }
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(lex.data(), lex.data() + lex.size(), d);
  if (ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(lex) > 0) return std::unexpected(error("number out of range"));
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || !std::isfinite(d)) {
    return std::unexpected(error("number out of range"));
  }
  n.kind = Number::Kind::Float;
  n.f = d;
  return n;
}

Result<std::uint32_t> TextReader::parse_hex4() {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int c = next_char();
    if (c < 0) return std::unexpected(error(kEofString));
    int h;
    if (c >= '0' && c <= '9')
      h = c - '0';
    else if (c >= 'a' && c <= 'f')
      h = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      h = c - 'A' + 10;
    else
      return std::unexpected(error("invalid escape"));
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  return v;
}

// After the opening quote; consumes the closing one.
Result<std::string> TextReader::parse_str() {
  std::string out;
  for (;;) {
    if (i_ >= s_.size()) return std::unexpected(error(kEofString));
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      eat();
      return out;
    }
    if (c == '\\') {
      eat();
      int e = next_char();
      switch (e) {
        case -1:
          return std::unexpected(error(kEofString));
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto h = parse_hex4();
          if (!h) return std::unexpected(std::move(h.error()));
          std::uint32_t cp = *h;
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return std::unexpected(error("lone leading surrogate in hex escape"));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (peek() != '\\') {
              if (peek() >= 0) eat();
              return std::unexpected(error("unexpected end of hex escape"));
            }
            eat();
            if (peek() != 'u') {
              if (peek() >= 0) eat();
              return std::unexpected(error("unexpected end of hex escape"));
            }
            eat();
            auto lo = parse_hex4();
            if (!lo) return std::unexpected(std::move(lo.error()));
            if (*lo < 0xDC00 || *lo > 0xDFFF)
              return std::unexpected(error("lone leading surrogate in hex escape"));
            cp = (((cp - 0xD800) << 10) | (*lo - 0xDC00)) + 0x10000;
          }
          base::append_utf8(out, cp);
          break;
        }
        default:
          return std::unexpected(error("invalid escape"));
      }
      continue;
    }
    if (c < 0x20) {
      eat();
      return std::unexpected(
          error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A run of plain bytes. Multi-byte characters never contain '"', '\\' or control
    // bytes, so a run never splits one.
    std::size_t j = i_;
    while (j < s_.size()) {
      unsigned char b = static_cast<unsigned char>(s_[j]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++j;
    }
    std::string_view run = s_.substr(i_, j - i_);
    if (!base::is_valid_utf8(run)) {
      i_ = j;
      return std::unexpected(error("invalid unicode code point"));
    }
    out.append(run);
    i_ = j;
  }
}

// Consumes the offending scalar (to name it) and answers the invalid-type error.
Error TextReader::peek_invalid_type(const Expect& expected) {
  Error err;
  switch (peek()) {
    case 'n': {
      eat();
      if (auto r = parse_ident("ull"); !r) return r.error();
      err = invalid_type(found::null(), expected);
      break;
    }
    case 't': {
      eat();
      if (auto r = parse_ident("rue"); !r) return r.error();
      err = invalid_type(found::boolean(true), expected);
      break;
    }
    case 'f': {
      eat();
      if (auto r = parse_ident("alse"); !r) return r.error();
      err = invalid_type(found::boolean(false), expected);
      break;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = parse_number();
      if (!n) return n.error();
      err = invalid_type(found_number(*n), expected);
      break;
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return s.error();
      err = invalid_type(found::string(*s), expected);
      break;
    }
    case '[':
      err = invalid_type(found::sequence(), expected);
      break;
    case '{':
      err = invalid_type(found::map(), expected);
      break;
    default:
      return peek_error(kExpectedValue);
  }
  return locate(std::move(err));
}

Result<bool> TextReader::has_next_element(bool& first) {
  int c = skip_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return std::unexpected(peek_error("expected `,` or `]`"));
    first = false;
  } else {
    return std::unexpected(peek_error(kEofList));
  }
  if (c == ']') return std::unexpected(peek_error("trailing comma"));
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  return true;
}

Result<bool> TextReader::has_next_key(bool& first) {
  int c = skip_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c >= 0) {
    if (!first) return std::unexpected(peek_error("expected `,` or `}`"));
    first = false;
  } else {
    return std::unexpected(peek_error(kEofObject));
  }
  if (c == '"') return true;
  if (c == '}') return std::unexpected(peek_error("trailing comma"));
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  return std::unexpected(peek_error("key must be a string"));
}

Result<void> TextReader::parse_object_colon() {
  int c = skip_ws();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return std::unexpected(peek_error(kEofObject));
  return std::unexpected(peek_error("expected `:`"));
}

Result<void> TextReader::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (skip_ws() == ']') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
  }
  if (c < 0) return std::unexpected(peek_error(kEofList));
  return std::unexpected(peek_error("trailing characters"));
}

Result<void> TextReader::end_map() {
  int c = skip_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return std::unexpected(peek_error("trailing comma"));
  if (c < 0) return std::unexpected(peek_error(kEofObject));
  return std::unexpected(peek_error("trailing characters"));
}

Result<void> TextReader::finish() {
  if (skip_ws() >= 0) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// ---- whole values ----------------------------------------------------------------------

Result<bool> TextReader::take_null() {
  if (skip_ws() != 'n') return false;
  eat();
  if (auto r = parse_ident("ull"); !r) return std::unexpected(std::move(r.error()));
  return true;
}

Result<bool> TextReader::read_bool(const Expect& expected) {
  int c = skip_ws();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  if (c == 't' || c == 'f') {
    eat();
    if (auto r = parse_ident(c == 't' ? "rue" : "alse"); !r)
      return std::unexpected(std::move(r.error()));
    return c == 't';
  }
  return std::unexpected(peek_invalid_type(expected));
}

Result<Number> TextReader::read_number(const Expect& expected) {
  int c = skip_ws();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  if (c == '-' || is_digit(c)) return parse_number();
  return std::unexpected(peek_invalid_type(expected));
}

Result<std::string> TextReader::read_string(const Expect& expected) {
  int c = skip_ws();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  if (c == '"') {
    eat();
    return parse_str();
  }
  return std::unexpected(peek_invalid_type(expected));
}

Result<void> TextReader::visit_seq(SeqVisitor visit) {
  if (auto d = enter(); !d) return d;
  eat();
  TextSeq seq(*this);
  Result<void> ret = visit(seq);
  leave();
  Result<void> end = end_seq();  // runs even after a failure, like the position rules expect
  if (!ret) return std::unexpected(locate(std::move(ret.error())));
  if (!end) return end;
  return {};
}

Result<void> TextReader::visit_map(MapVisitor visit) {
  if (auto d = enter(); !d) return d;
  eat();
  TextMap map(*this);
  Result<void> ret = visit(map);
  leave();
  Result<void> end = end_map();
  if (!ret) return std::unexpected(locate(std::move(ret.error())));
  if (!end) return end;
  return {};
}

Result<void> TextReader::read_seq(const Expect& expected, SeqVisitor visit) {
  int c = skip_ws();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  if (c == '[') return visit_seq(visit);
  return std::unexpected(peek_invalid_type(expected));
}

Result<void> TextReader::read_map(const Expect& expected, MapVisitor visit) {
  int c = skip_ws();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  if (c == '{') return visit_map(visit);
  return std::unexpected(peek_invalid_type(expected));
}

Result<void> TextReader::read_record(const Expect& expected, SeqVisitor seq, MapVisitor map) {
  int c = skip_ws();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  if (c == '[') return visit_seq(seq);
  if (c == '{') return visit_map(map);
  return std::unexpected(peek_invalid_type(expected));
}

Result<void> TextReader::read_enum(FnRef<Result<std::size_t>(std::string_view)> identify,
                                   FnRef<Result<void>(std::size_t, VariantAccess&)> body) {
  int c = skip_ws();
  if (c == '"') {
    eat();
    auto name = parse_str();
    if (!name) return std::unexpected(std::move(name.error()));
    auto index = identify(*name);
    if (!index) return std::unexpected(locate(std::move(index.error())));
    TextVariantBody unit_form(*this, false);
    return body(*index, unit_form);
  }
  if (c == '{') {
    if (auto d = enter(); !d) return d;
    eat();
    int k = skip_ws();
    if (k < 0) return std::unexpected(peek_error(kEofValue));
    if (k != '"') return std::unexpected(peek_invalid_type(Expect("variant identifier")));
    eat();
    auto name = parse_str();
    if (!name) return std::unexpected(std::move(name.error()));
    auto index = identify(*name);
    if (!index) return std::unexpected(locate(std::move(index.error())));
    if (auto colon = parse_object_colon(); !colon) return colon;
    TextVariantBody map_form(*this, true);
    Result<void> ret = body(*index, map_form);
    leave();
    if (!ret) return ret;
    int e = skip_ws();
    if (e == '}') {
      eat();
      return {};
    }
    if (e < 0) return std::unexpected(error(kEofObject));
    return std::unexpected(error(kExpectedValue));
  }
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  return std::unexpected(peek_error(kExpectedValue));
}

// Skips one value of any shape, checking its syntax, without recursion.
Result<void> TextReader::ignore_value() {
  std::vector<char> open;  // '[' or '{' for every enclosing container
  for (;;) {
    // A value starts here.
    int c = skip_ws();
    bool done = true;
    switch (c) {
      case -1:
        return std::unexpected(peek_error(kEofValue));
      case 'n':
        eat();
        if (auto r = parse_ident("ull"); !r) return r;
        break;
      case 't':
        eat();
        if (auto r = parse_ident("rue"); !r) return r;
        break;
      case 'f':
        eat();
        if (auto r = parse_ident("alse"); !r) return r;
        break;
      case '"': {
        eat();
        if (auto r = parse_str(); !r) return std::unexpected(std::move(r.error()));
        break;
      }
      case '[': {
        eat();
        if (skip_ws() == ']') {
          eat();
        } else {
          open.push_back('[');
          done = false;
        }
        break;
      }
      case '{': {
        eat();
        int k = skip_ws();
        if (k == '}') {
          eat();
          break;
        }
        if (k < 0) return std::unexpected(peek_error(kEofObject));
        if (k != '"') return std::unexpected(peek_error("key must be a string"));
        eat();
        if (auto r = parse_str(); !r) return std::unexpected(std::move(r.error()));
        if (auto r = parse_object_colon(); !r) return r;
        open.push_back('{');
        done = false;
        break;
      }
      default:
        if (c == '-' || is_digit(c)) {
          if (auto r = parse_number(); !r) return std::unexpected(std::move(r.error()));
          break;
        }
        return std::unexpected(peek_error(kExpectedValue));
    }
    if (!done) continue;
    // The value ended: close containers until one expects another member.
    bool more = false;
    while (!open.empty() && !more) {
      int e = skip_ws();
      if (open.back() == '[') {
        if (e == ',') {
          eat();
          if (skip_ws() == ']') return std::unexpected(peek_error("trailing comma"));
          more = true;
        } else if (e == ']') {
          eat();
          open.pop_back();
        } else if (e < 0) {
          return std::unexpected(peek_error(kEofList));
        } else {
          return std::unexpected(peek_error("expected `,` or `]`"));
        }
      } else {
        if (e == ',') {
          eat();
          int k = skip_ws();
          if (k == '}') return std::unexpected(peek_error("trailing comma"));
          if (k < 0) return std::unexpected(peek_error(kEofValue));
          if (k != '"') return std::unexpected(peek_error("key must be a string"));
          eat();
          if (auto r = parse_str(); !r) return std::unexpected(std::move(r.error()));
          if (auto r = parse_object_colon(); !r) return r;
          more = true;
        } else if (e == '}') {
          eat();
          open.pop_back();
        } else if (e < 0) {
          return std::unexpected(peek_error(kEofObject));
        } else {
          return std::unexpected(peek_error("expected `,` or `}`"));
        }
      }
    }
    if (!more) return {};
  }
}

Result<void> TextReader::skip() { return ignore_value(); }

Result<nlohmann::json> TextReader::parse_any() {
  int c = skip_ws();
  switch (c) {
    case -1:
      return std::unexpected(peek_error(kEofValue));
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return std::unexpected(std::move(r.error()));
      return nullptr;
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return std::unexpected(std::move(r.error()));
      return true;
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return std::unexpected(std::move(r.error()));
      return false;
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return std::unexpected(std::move(s.error()));
      return nlohmann::json(std::move(*s));
    }
    case '[': {
      if (auto d = enter(); !d) return std::unexpected(std::move(d.error()));
      eat();
      nlohmann::json arr = nlohmann::json::array();
      bool first = true;
      for (;;) {
        auto has = has_next_element(first);
        if (!has) return std::unexpected(std::move(has.error()));
        if (!*has) break;
        auto v = parse_any();
        if (!v) return v;
        arr.push_back(std::move(*v));
      }
      leave();
      if (auto e = end_seq(); !e) return std::unexpected(std::move(e.error()));
      return arr;
    }
    case '{': {
      if (auto d = enter(); !d) return std::unexpected(std::move(d.error()));
      eat();
      nlohmann::json obj = nlohmann::json::object();
      bool first = true;
      for (;;) {
        auto has = has_next_key(first);
        if (!has) return std::unexpected(std::move(has.error()));
        if (!*has) break;
        eat();
        auto key = parse_str();
        if (!key) return std::unexpected(std::move(key.error()));
        if (auto colon = parse_object_colon(); !colon)
          return std::unexpected(std::move(colon.error()));
        auto v = parse_any();
        if (!v) return v;
        obj[*key] = std::move(*v);  // a repeated key keeps its last value
      }
      leave();
      if (auto e = end_map(); !e) return std::unexpected(std::move(e.error()));
      return obj;
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return std::unexpected(std::move(n.error()));
        switch (n->kind) {
          case Number::Kind::Unsigned:
            return nlohmann::json(n->u);
          case Number::Kind::Signed:
            return nlohmann::json(n->i);
          case Number::Kind::Float:
            return nlohmann::json(n->f);
        }
      }
      return std::unexpected(peek_error(kExpectedValue));
  }
}

Result<nlohmann::json> TextReader::read_any() { return parse_any(); }

}  // namespace pavro::json
