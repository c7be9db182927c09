// Click targets and window identities as the commands exchange them: the records
// themselves (defined with the settings, config/targets.h), read from a command's JSON
// argument and written as JSON values that keep the records' member order.
//
// Command arguments follow the stricter rules of a parsed value: a TargetSpec body must be
// an object (the array form is for the settings file only), and a variant object must have
// exactly one key.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/targets.h"
#include "json/json.h"

namespace target {

using pavro::config::CaptureRect;
using pavro::config::debug_text;
using pavro::config::ScreenPoint;
using pavro::config::TargetNone;
using pavro::config::TargetSpec;
using pavro::config::WindowGuardSpec;
using pavro::config::WindowRelative;

// JSON values whose objects keep the order in which members were written.
using Json = nlohmann::ordered_json;

// A record from a command argument; the error is the reader's message.
template <class T>
std::expected<T, std::string> from_argument(const nlohmann::json& value) {
  auto r = pavro::json::from_value<T>(value);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

// A record as a JSON value in its declared member order; an empty optional as null.
template <class T>
Json to_json_value(const T& record) {
  return Json::parse(pavro::json::to_text(record));
}

// The answer of get_window_guard_for_point: the window's record, or null.
Json window_guard_answer(const std::optional<WindowGuardSpec>& window);

}  // namespace target
