// Formatting of structured log lines: the field visitor, the JSON-in-text detection and the
// line layout {"timestamp":...,"level":...,"fields":{...}}.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logger/field.h"

namespace logger {

// Parses `text` as one JSON value. A JSON string whose content (after leading white space)
// starts with "{" or "[" and parses again gives that inner value, so an object serialised
// twice comes back as the object. Nothing when `text` is not JSON.
std::optional<nlohmann::json> parse_json_field(std::string_view text);

// Collects an event's fields as JSON values, one per name (a later value replaces an earlier
// one), and writes them as a compact object in ascending name order.
//
// Values are rendered to JSON text as they are recorded; the visitor keeps its buffers
// between events, so one visitor per thread formats lines without allocating.
class JsonVisitorWithRaw {
 public:
  void record_f64(std::string_view name, double value);
  void record_i64(std::string_view name, std::int64_t value);
  void record_u64(std::string_view name, std::uint64_t value);
  void record_bool(std::string_view name, bool value);
  // A text: "null" for `intent_id` and `step_id` is null; a text that is JSON is embedded
  // (always for `payload` and names ending in "_json"; otherwise unless it is a JSON string).
  void record_str(std::string_view name, std::string_view value);
  void record_bytes(std::string_view name, std::span<const std::uint8_t> value);
  // A value in its debug form: like record_str without the "null" rule.
  void record_debug(std::string_view name, std::string_view text);

  // A JSON value, embedded as it is.
  void record_json(std::string_view name, const nlohmann::json& value);

  // Records one event field by its kind (absent fields are skipped).
  void record(const Field& field);

  // Appends the object to `out` and empties the visitor for the next event.
  void finish(std::string& out);

  // Forgets everything recorded.
  void clear();

 private:
  struct Entry {
    std::string_view name;  // borrowed from the event
    std::uint32_t begin;    // value text in values_
    std::uint32_t end;
  };
  void push(std::string_view name, std::size_t begin);
  void record_text(std::string_view name, std::string_view text, bool null_rule);

  std::vector<Entry> entries_;
  std::string values_;
};

// The field formatter of the log layer: for each event, records the message (the field
// "message", in its display form) and then the event's fields, in the order the event lists
// them, into a fresh visitor, and writes the object. One per thread: it reuses its buffers.
class JsonFieldsWithRaw {
 public:
  void format_fields(std::string& out, std::string_view message, std::span<const Field> fields);

 private:
  JsonVisitorWithRaw visitor_;
};

// Formats one complete line (with its "\n") into `out`, which is cleared first. False when
// the line cannot be formatted (it is then dropped).
bool format_line(std::string& out, JsonFieldsWithRaw& formatter,
                 std::chrono::system_clock::time_point now, Level level, std::string_view message,
                 std::span<const Field> fields);

}  // namespace logger
