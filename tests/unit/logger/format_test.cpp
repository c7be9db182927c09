#include "logger/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "base/json_text.h"
#include "base/utc_time.h"

namespace {

using namespace std::chrono;
using nlohmann::json;

system_clock::time_point at(sys_days day, nanoseconds since_midnight) {
  return system_clock::time_point(
      duration_cast<system_clock::duration>(day.time_since_epoch() + since_midnight));
}

constexpr sys_days kDay = sys_days(year(2025) / 3 / 7);

TEST(Timestamp, Rfc3339UtcWithTrimmedFraction) {
  struct Case {
    nanoseconds since_midnight;
    const char* text;
  } cases[] = {
      {hours(8) + minutes(15) + seconds(30), "2025-03-07T08:15:30Z"},
      {hours(8) + minutes(15) + seconds(30) + nanoseconds(512340000), "2025-03-07T08:15:30.51234Z"},
      {hours(8) + minutes(15) + seconds(30) + nanoseconds(500000000), "2025-03-07T08:15:30.5Z"},
      {nanoseconds(1), "2025-03-07T00:00:00.000000001Z"},
      {hours(23) + minutes(59) + seconds(59) + nanoseconds(999999999),
       "2025-03-07T23:59:59.999999999Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::utc_text(at(kDay, c.since_midnight), base::UtcForm::Zulu), c.text);
  }
}

TEST(Timestamp, UtcDateText) {
  EXPECT_EQ(base::utc_date_text(at(kDay, hours(23) + minutes(59))), "2025-03-07");
  EXPECT_EQ(base::utc_date_text(at(sys_days(year(2025) / 1 / 1), {})), "2025-01-01");
}

TEST(ParseJsonField, Rules) {
  struct Case {
    const char* text;
    std::optional<json> value;
  } cases[] = {
      {R"({"a":1})", json{{"a", 1}}},
      {R"("{\"a\":1}")", json{{"a", 1}}},     // an object serialised twice
      {R"("  [1,2]")", json::array({1, 2})},  // inner text after white space
      {R"("{not json")", json("{not json")},  // inner text does not parse
      {R"("plain")", json("plain")},
      {"42", json(42)},
      {" true ", json(true)},
      {"null", json(nullptr)},
      {"abc", std::nullopt},
      {"[1,2", std::nullopt},
      {"", std::nullopt},
      {"42abc", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logger::parse_json_field(c.text), c.value) << c.text;
  }
}

// Records one text field and answers the written object.
std::string record_str(std::string_view name, std::string_view text) {
  logger::JsonVisitorWithRaw visitor;
  visitor.record_str(name, text);
  std::string out;
  visitor.finish(out);
  return out;
}

TEST(JsonVisitorWithRaw, TextFieldsEmbedJson) {
  struct Case {
    const char* name;
    const char* text;
    const char* written;
  } cases[] = {
      {"payload", R"({"a":1})", R"({"payload":{"a":1}})"},
      {"payload", R"("{\"a\":1}")", R"({"payload":{"a":1}})"},
      {"payload", "abc", R"({"payload":"abc"})"},
      {"payload", R"("just text")", R"({"payload":"just text"})"},  // raw: the parsed string
      {"strategy_params_json", "[1,2]", R"({"strategy_params_json":[1,2]})"},
      {"x_json", R"("quoted")", R"({"x_json":"quoted"})"},
      {"_json", R"("quoted")", R"({"_json":"quoted"})"},
      {"json", R"("quoted")", R"({"json":"\"quoted\""})"},  // too short for the suffix rule
      {"message", "404", R"({"message":404})"},
      {"message", "[1,2", R"({"message":"[1,2"})"},
      {"message", "true", R"({"message":true})"},
      {"message", R"("quoted")", R"({"message":"\"quoted\""})"},
      {"step_id", "null", R"({"step_id":null})"},
      {"intent_id", "null", R"({"intent_id":null})"},
      {"step_id", "S1", R"({"step_id":"S1"})"},
      {"other", "null", R"({"other":null})"},
      {"tab", "a\tb\x01", R"({"tab":"a\tb\u0001"})"},
      {"bad_utf8",
       "a\xff"
       "b",
       "{\"bad_utf8\":\"a\xEF\xBF\xBD"
       "b\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_str(c.name, c.text), c.written) << c.name << " " << c.text;
  }
}

TEST(JsonVisitorWithRaw, DebugTextFollowsTheTextRules) {
  logger::JsonVisitorWithRaw visitor;
  visitor.record_debug("step_id", "null");
  visitor.record_debug("chain", R"(["a", "b"])");
  std::string out;
  visitor.finish(out);
  EXPECT_EQ(out, R"({"chain":["a","b"],"step_id":null})");
}

TEST(JsonVisitorWithRaw, ValuesOrderAndDuplicates) {
  logger::JsonVisitorWithRaw visitor;
  const std::uint8_t bytes[] = {0, 7, 255};
  visitor.record_u64("zeta", std::numeric_limits<std::uint64_t>::max());
  visitor.record_i64("alpha", -5);
  visitor.record_f64("inf", std::numeric_limits<double>::infinity());
  visitor.record_f64("nan", std::nan(""));
  visitor.record_f64("one", 1.0);
  visitor.record_f64("tenth", 0.1);
  visitor.record_bool("Zed", false);  // upper case sorts before lower case
  visitor.record_bytes("raw", bytes);
  visitor.record_str("alpha", "later");  // replaces -5
  std::string out;
  visitor.finish(out);
  EXPECT_EQ(out, R"({"Zed":false,"alpha":"later","inf":null,"nan":null,"one":1.0,"raw":[0,7,255],)"
                 R"("tenth":0.1,"zeta":18446744073709551615})");

  // The visitor starts empty again after finish.
  std::string next;
  visitor.finish(next);
  EXPECT_EQ(next, "{}");
}

TEST(FormatLine, LayoutOfTheClickStopLine) {
  std::string line;
  logger::JsonFieldsWithRaw formatter;
  logger::Field fields[] = {
      logger::Field("event", "click_stop"),
      logger::Field("run_id", std::uint64_t{3}),
      logger::Field("stop_reason", "user_stop"),
      logger::Field("elapsed_ms", std::optional<std::uint64_t>(5123)),
      logger::Field("absent", std::optional<int>()),
  };
  ASSERT_TRUE(logger::format_line(
      line, formatter, at(kDay, hours(8) + minutes(15) + seconds(30) + nanoseconds(512340000)),
      logger::Level::Info, "click loop stopped", fields));
  EXPECT_EQ(
      line,
      R"({"timestamp":"2025-03-07T08:15:30.51234Z","level":"INFO","fields":{"elapsed_ms":5123,)"
      R"("event":"click_stop","message":"click loop stopped","run_id":3,"stop_reason":"user_stop"}})"
      "\n");
}

TEST(FormatLine, MessageIsRecordedInDisplayForm) {
  std::string line;
  logger::JsonFieldsWithRaw formatter;
  ASSERT_TRUE(logger::format_line(line, formatter, at(kDay, {}), logger::Level::Warn, "404", {}));
  EXPECT_EQ(line, R"({"timestamp":"2025-03-07T00:00:00Z","level":"WARN","fields":{"message":404}})"
                  "\n");
}

TEST(DebugQuote, EscapesLikeADebugString) {
  EXPECT_EQ(base::debug_quote("/tmp/a b"), R"("/tmp/a b")");
  EXPECT_EQ(base::debug_quote("a\"b\\c\nd\x01"), R"("a\"b\\c\nd\u{1}")");
  EXPECT_EQ(base::debug_quote("\xff"), R"("\xff")");
}

}  // namespace
