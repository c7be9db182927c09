// The record reader and writer on small fixture records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/number_text.h"
#include "json/json.h"

namespace fx {

namespace json = pavro::json;

enum class Color { Red, Green, Blue };
constexpr auto json_description(json::Tag<Color>) {
  return json::enumeration<Color>("Color", {"red", "green", "blue"});
}

struct Inner {
  std::int32_t a = 0;
  std::optional<std::string> b;
  bool operator==(const Inner&) const = default;
};
constexpr auto json_description(json::Tag<Inner>) {
  return json::record<Inner>("Inner", json::field("a", &Inner::a),
                             json::field("b", &Inner::b).defaulted());
}

int made_defaults = 0;
std::string make_label() {
  ++made_defaults;
  return "made";
}

struct Rec {
  std::uint64_t id = 0;
  Color color = Color::Green;
  std::optional<std::uint32_t> limit;
  float ratio = 0.25f;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  nlohmann::json raw;
  std::int8_t small = 0;
  std::map<std::string, std::int64_t> counts;
  std::string label;
  json::DoubleOptional<std::string> note;
  bool operator==(const Rec&) const = default;
};
constexpr auto json_description(json::Tag<Rec>) {
  return json::record<Rec>(
      "Rec", json::field("id", &Rec::id), json::field("color", &Rec::color).defaulted(),
      json::field("limit", &Rec::limit).optional().null_if_none(),
      json::field("ratio", &Rec::ratio).defaulted(),
      json::field("tags", &Rec::tags).defaulted().skip_if_empty(),
      json::field("inner", &Rec::inner).defaulted(), json::field("raw", &Rec::raw).defaulted(),
      json::field("small", &Rec::small).defaulted(),
      json::field("counts", &Rec::counts).defaulted().skip_if_empty(),
      json::field("label", &Rec::label).defaulted(&make_label),
      json::field("note", &Rec::note).defaulted());
}

struct Empty {
  bool operator==(const Empty&) const = default;
};
constexpr auto json_description(json::Tag<Empty>) { return json::record<Empty>("Empty"); }

struct One {
  std::uint8_t v = 0;
};
constexpr auto json_description(json::Tag<One>) {
  return json::record<One>("One", json::field("v", &One::v));
}

struct Nothing {
  bool operator==(const Nothing&) const = default;
};
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<Inner> extra;
  bool operator==(const Point&) const = default;
};
constexpr auto json_description(json::Tag<Point>) {
  return json::record<Point>("Point", json::field("x", &Point::x), json::field("y", &Point::y),
                             json::field("extra", &Point::extra).defaulted().null_if_none());
}
struct Shape : std::variant<Nothing, Point, std::uint32_t> {
  using variant::variant;
};
constexpr auto json_description(json::Tag<Shape>) {
  return json::tagged<Shape>("Shape", json::unit_variant<Nothing>("None"),
                             json::struct_variant<Point>("Point"),
                             json::newtype_variant<std::uint32_t>("Count"));
}

}  // namespace fx

namespace {

namespace json = pavro::json;
using fx::Rec;

template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("<ok>") : r.error().text();
}

template <class T>
std::string value_error(std::string_view text) {
  auto r = json::from_value<T>(nlohmann::json::parse(text));
  return r ? std::string("<ok>") : r.error().text();
}

TEST(JsonRecord, ReadsObjectWithDefaultsAndSkipsUnknownKeys) {
  fx::made_defaults = 0;
  auto r = json::from_text<Rec>(
      R"({"x": {"deep": [1, {"y": null}], "s": "\u00e9"}, "id": 7, "limit": null, "x": 1})");
  ASSERT_TRUE(r) << r.error().text();
  Rec expect;
  expect.id = 7;
  expect.label = "made";
  EXPECT_EQ(*r, expect);
  EXPECT_EQ(fx::made_defaults, 1);

  // A value given for a member with a default-maker does not call it.
  fx::made_defaults = 0;
  ASSERT_TRUE(json::from_text<Rec>(R"({"id": 1, "label": "given"})"));
  EXPECT_EQ(fx::made_defaults, 0);
}

TEST(JsonRecord, WritesDeclaredOrderAndRoundTrips) {
  Rec v;
  v.id = 18446744073709551615ull;
  v.color = fx::Color::Blue;
  v.ratio = 0.2f;
  v.tags = {"a\"b", "\xC3\xA9\n"};
  v.inner = fx::Inner{-3, std::nullopt};
  v.raw = nlohmann::json::parse(R"({"z": 1, "a": [1.0, 2.5, -0.0, 1e20], "m": {"k": null}})");
  v.small = -128;
  v.counts = {{"b", 2}, {"a", -1}};
  v.label = "l";
  v.note = std::optional<std::string>{};  // cleared: written as null
  const std::string compact =
      R"({"id":18446744073709551615,"color":"blue","limit":null,"ratio":0.2,"tags":["a\"b","é\n"],)"
      R"("inner":{"a":-3},"raw":{"a":[1.0,2.5,-0.0,1e20],"m":{"k":null},"z":1},"small":-128,)"
      R"("counts":{"a":-1,"b":2},"label":"l","note":null})";
  EXPECT_EQ(json::to_text(v), compact);

  auto back = json::from_text<Rec>(json::to_text(v, json::Style::Pretty));
  ASSERT_TRUE(back) << back.error().text();
  Rec expect = v;
  expect.note.reset();  // null reads as "not given"
  EXPECT_EQ(*back, expect);
}

TEST(JsonRecord, PrettyLayout) {
  Rec v;
  v.id = 1;
  v.tags = {"t"};
  v.raw = nlohmann::json::object();
  v.counts = {};
  v.label = "";
  EXPECT_EQ(json::to_text(v, json::Style::Pretty),
            "{\n"
            "  \"id\": 1,\n"
            "  \"color\": \"green\",\n"
            "  \"limit\": null,\n"
            "  \"ratio\": 0.25,\n"
            "  \"tags\": [\n"
            "    \"t\"\n"
            "  ],\n"
            "  \"raw\": {},\n"
            "  \"small\": 0,\n"
            "  \"label\": \"\"\n"
            "}");
  EXPECT_EQ(json::dump(nlohmann::json::parse(R"({"b":[],"a":[{}]})"), json::Style::Pretty),
            "{\n  \"a\": [\n    {}\n  ],\n  \"b\": []\n}");
}

TEST(JsonRecord, ArrayForm) {
  // Elements by position; defaulted members may be left off the end, others may not.
  auto r = json::from_text<Rec>(R"([5, "red", 9])");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->id, 5u);
  EXPECT_EQ(r->color, fx::Color::Red);
  EXPECT_EQ(r->limit, 9u);
  EXPECT_EQ(r->label, "made");

  struct Case {
    const char* input;
    const char* text_error;
    const char* value_error;
  };
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct Rec with 11 elements at line 1 column 2",
       "invalid length 0, expected struct Rec with 11 elements"},
      {"[5]", "invalid length 2, expected struct Rec with 11 elements at line 1 column 3",
       "invalid length 2, expected struct Rec with 11 elements"},
      {R"([5, "red", null, 1, [], null, null, 0, {}, "l", null, 0])",
       "trailing characters at line 1 column 55",
       "invalid length 12, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Rec>(c.input), c.text_error) << c.input;
    EXPECT_EQ(value_error<Rec>(c.input), c.value_error) << c.input;
  }

  // A record without members: any object, or only the empty array.
  EXPECT_EQ(text_error<fx::Empty>(R"({"any": [1, {"x": 2}]})"), "<ok>");
  EXPECT_EQ(text_error<fx::Empty>("[]"), "<ok>");
  EXPECT_EQ(text_error<fx::Empty>("[1]"), "trailing characters at line 1 column 2");
  EXPECT_EQ(value_error<fx::Empty>("[1]"), "invalid length 1, expected fewer elements in array");
  EXPECT_EQ(value_error<fx::One>("[]"), "invalid length 0, expected struct One with 1 element");
}

TEST(JsonRecord, TextErrors) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct Rec at line 1 column 1"},
      {"null", "invalid type: null, expected struct Rec at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct Rec at line 1 column 3"},
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\n  \"id\": 1,\n  \"id\": 2\n}", "duplicate field `id` at line 3 column 6"},
      {R"({"id": 1} x)", "trailing characters at line 1 column 11"},
      {R"({"id": 1, })", "trailing comma at line 1 column 11"},
      {R"({"id": 1 "color": "red"})", "expected `,` or `}` at line 1 column 10"},
      {R"({"id" 1})", "expected `:` at line 1 column 7"},
      {R"({id: 1})", "key must be a string at line 1 column 2"},
      {R"({"id": 1)", "EOF while parsing an object at line 1 column 8"},
      {R"({"id": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"id": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 10"},
      {R"({"id": 1e2})", "invalid type: floating point `100.0`, expected u64 at line 1 column 10"},
      {R"({"id": -0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 9"},
      {R"({"id": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
      {R"({"id": null})", "invalid type: null, expected u64 at line 1 column 11"},
      {R"({"id": "a"})", "invalid type: string \"a\", expected u64 at line 1 column 10"},
      {R"({"id": [1]})", "invalid type: sequence, expected u64 at line 1 column 7"},
      {R"({"id": 01})", "invalid number at line 1 column 9"},
      {R"({"id": 1, "small": 128})",
       "invalid value: integer `128`, expected i8 at line 1 column 22"},
      {R"({"id": 1, "small": -129})",
       "invalid value: integer `-129`, expected i8 at line 1 column 23"},
      {R"({"id": 1, "limit": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {R"({"id": 1, "ratio": 1e39})",
       "invalid value: floating point `1e39`, expected a finite f32 at line 1 column 23"},
      {R"({"id": 1, "ratio": 1e400})", "number out of range at line 1 column 24"},
      {R"({"id": 1, "ratio": true})",
       "invalid type: boolean `true`, expected f32 at line 1 column 23"},
      {R"({"id": 1, "tags": null})", "invalid type: null, expected a sequence at line 1 column 22"},
      {R"({"id": 1, "tags": [1]})",
       "invalid type: integer `1`, expected a string at line 1 column 20"},
      {R"({"id": 1, "tags": ["a",]})", "trailing comma at line 1 column 24"},
      {R"({"id": 1, "color": "Red"})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 24"},
      {R"({"id": 1, "color": null})", "expected value at line 1 column 20"},
      {R"({"id": 1, "color": 2})", "expected value at line 1 column 20"},
      {R"({"id": 1, "color": {}})", "expected value at line 1 column 21"},
      {R"({"id": 1, "color": {"red": 1}})",
       "invalid type: integer `1`, expected unit at line 1 column 28"},
      {R"({"id": 1, "color": {"red": null, "blue": null}})", "expected value at line 1 column 31"},
      {R"({"id": 1, "color": {"red" null}})", "expected `:` at line 1 column 27"},
      {R"({"id": 1, "inner": {"b": "x"}})", "missing field `a` at line 1 column 29"},
      {R"({"id": 1, "inner": {"a": 1, "a": 2}})", "duplicate field `a` at line 1 column 31"},
      {R"({"id": 1, "x": [1, }], "id": 2})", "expected value at line 1 column 20"},
      {R"({"id": 1, "label": "a\qb"})", "invalid escape at line 1 column 23"},
      {"{\"id\": 1, \"label\": \"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
      {"{\"id\": 1, \"label\": \"\xFF\"}", "invalid unicode code point at line 1 column 21"},
      {R"({"id": 1, "label": "\ud800"})", "unexpected end of hex escape at line 1 column 27"},
      {R"({"id": 1, "label": "\udc00"})",
       "lone leading surrogate in hex escape at line 1 column 26"},
      {R"({"id": 1, "note": 5})",
       "invalid type: integer `5`, expected a string at line 1 column 19"},
      {R"({"id": 1, "counts": {"a": 1.5}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 29"},
      {R"({"id": 1, "counts": []})", "invalid type: sequence, expected a map at line 1 column 20"},
      {R"({"id": 1, "raw": [1, 2)", "EOF while parsing a list at line 1 column 22"},
      {R"({"id": tru})", "expected ident at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Rec>(c.input), c.error) << c.input;
}

TEST(JsonRecord, ValueErrors) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct Rec"},
      {"{}", "missing field `id`"},
      {R"({"id": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id": 2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"id": 1, "color": "Red"})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
      {R"({"id": 1, "color": {}})", "invalid value: map, expected map with a single key"},
      {R"({"id": 1, "color": {"red": null, "blue": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id": 1, "color": {"red": 1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"id": 1, "color": 2})", "invalid type: integer `2`, expected string or map"},
      {R"({"id": 1, "color": true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"id": 1, "inner": [1, "x", 3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"id": 1, "limit": "x"})", "invalid type: string \"x\", expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Rec>(c.input), c.error) << c.input;

  auto ok = json::from_value<Rec>(
      nlohmann::json::parse(R"({"id": 3, "color": {"blue": null}, "note": "n"})"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->color, fx::Color::Blue);
  EXPECT_EQ(ok->note, std::optional<std::string>("n"));
}

TEST(JsonTagged, ReadsAndWritesEachVariantKind) {
  using fx::Shape;
  struct Case {
    const char* input;
    bool value_too;
    const char* written;
  };
  const Case cases[] = {
      {R"("None")", true, R"("None")"},
      {R"({"None": null})", true, R"("None")"},
      {R"({"Point": {"y": 2, "x": 1, "zz": [1]}})", true,
       R"({"Point":{"x":1,"y":2,"extra":null}})"},
      {R"({"Point": [1, 2]})", false, R"({"Point":{"x":1,"y":2,"extra":null}})"},
      {R"({"Point": [1, 2, {"a": 4}]})", false, R"({"Point":{"x":1,"y":2,"extra":{"a":4}}})"},
      {R"({"Count": 7})", true, R"({"Count":7})"},
  };
  for (const auto& c : cases) {
    auto t = json::from_text<Shape>(c.input);
    ASSERT_TRUE(t) << c.input << ": " << t.error().text();
    EXPECT_EQ(json::to_text(*t), c.written) << c.input;
    auto v = json::from_value<Shape>(nlohmann::json::parse(c.input));
    EXPECT_EQ(v.has_value(), c.value_too) << c.input;
  }

  struct ErrCase {
    const char* input;
    const char* text_error;
    const char* value_error;
  };
  const ErrCase errors[] = {
      {R"("Point")", "invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant"},
      {R"("Count")", "invalid type: unit variant, expected newtype variant",
       "invalid type: unit variant, expected newtype variant"},
      {R"("Square")",
       "unknown variant `Square`, expected one of `None`, `Point`, `Count` at line 1 column 8",
       "unknown variant `Square`, expected one of `None`, `Point`, `Count`"},
      {R"({"Point": [1]})",
       "invalid length 1, expected struct variant Shape::Point with 3 elements at line 1 column 13",
       "invalid type: sequence, expected struct variant"},
      {R"({"Point": 5})",
       "invalid type: integer `5`, expected struct variant Shape::Point at line 1 column 11",
       "invalid type: integer `5`, expected struct variant"},
      {R"({"Point": {"x": 1}})", "missing field `y` at line 1 column 18", "missing field `y`"},
      {R"({"Point": {"x": 1, "y": 2}, "None": null})", "expected value at line 1 column 26",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& e : errors) {
    EXPECT_EQ(text_error<Shape>(e.input), e.text_error) << e.input;
    EXPECT_EQ(value_error<Shape>(e.input), e.value_error) << e.input;
  }
}

TEST(JsonNumbers, ShortestTextAtEachWidth) {
  struct Case {
    double value;
    bool f32;
    const char* text;
  };
  const Case cases[] = {
      {0.2, true, "0.2"},
      {0.8, true, "0.8"},
      {20.0, true, "20.0"},
      {0.1, true, "0.1"},
      {1.25, true, "1.25"},
      {0.75, false, "0.75"},
      {0.65, false, "0.65"},
      {1.0, false, "1.0"},
      {-2.5, false, "-2.5"},
      {1e16, false, "1e16"},
      {1e15, false, "1000000000000000.0"},
      {1.5e-7, false, "1.5e-7"},
      {0.0001, false, "0.0001"},
      {1e-5, false, "0.00001"},
      {1e-6, false, "1e-6"},
      {1e13, true, "1e13"},
      {1e12, true, "1000000000000.0"},
      {123456.789, false, "123456.789"},
  };
  for (const auto& c : cases) {
    std::string got =
        c.f32 ? base::shortest_text(static_cast<float>(c.value)) : base::shortest_text(c.value);
    EXPECT_EQ(got, c.text) << c.value;
    // And it reads back as the same value at its width.
    if (c.f32) {
      auto back = json::from_text<float>(got);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, static_cast<float>(c.value));
    } else {
      auto back = json::from_text<double>(got);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, c.value);
    }
  }
  // Not finite: written as null.
  EXPECT_EQ(json::to_text(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json::to_text(std::numeric_limits<float>::infinity()), "null");
  // Integer widths at their limits.
  EXPECT_EQ(json::to_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_TRUE(json::from_text<std::int64_t>("-9223372036854775808"));
  EXPECT_EQ(
      text_error<std::int64_t>("-9223372036854775809"),
      "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20");
}

TEST(JsonWriter, StringsAndRawValues) {
  EXPECT_EQ(json::to_text(std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f")),
            R"("q\"\\/\b\f\n\r\t\u0001\u001f)"
            "\x7f\"");
  // Non-UTF-8 bytes never produce unreadable output; a character cut short is one U+FFFD.
  std::string bad = json::to_text(std::string("a\xFFz\xE2\x82"));
  EXPECT_EQ(bad, "\"a\xEF\xBF\xBDz\xEF\xBF\xBD\"");
  EXPECT_TRUE(json::from_text<std::string>(bad));
  // Escaped input reads as the decoded text.
  auto s = json::from_text<std::string>(R"("\u00e9\ud83d\ude00\/")");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "\xC3\xA9\xF0\x9F\x98\x80/");
  // Run-time values: keys ascending, a repeated key keeps its last value.
  auto raw =
      json::from_text<nlohmann::json>(R"({"b": 1, "a": {"y": 2, "x": [true, null]}, "b": 3})");
  ASSERT_TRUE(raw);
  EXPECT_EQ(json::dump(*raw), R"({"a":{"x":[true,null],"y":2},"b":3})");
}

TEST(JsonReader, NestingIsBounded) {
  std::string deep(100000, '[');
  EXPECT_EQ(text_error<nlohmann::json>(deep), "recursion limit exceeded at line 1 column 128");
  // Skipped unknown members of any depth are checked without recursion.
  std::string skipped =
      R"({"id": 1, "x": )" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_EQ(text_error<Rec>(skipped), "<ok>");
  EXPECT_EQ(text_error<Rec>(R"({"id": 1, "x": )" + std::string(5000, '[') + "}"),
            "expected value at line 1 column 5016");
}

TEST(JsonEnum, TextHelpers) {
  EXPECT_EQ(json::enum_text(fx::Color::Blue), "blue");
  EXPECT_EQ(json::enum_from_text<fx::Color>("green"), fx::Color::Green);
  EXPECT_EQ(json::enum_from_text<fx::Color>("Green"), std::nullopt);
}

}  // namespace
