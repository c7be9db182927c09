// The click-timing strategy as the settings store it: an id and free-form parameters. What
// the ids mean, and which parameters they need, belongs to the click engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json/codec.h"

namespace pavro::config {

struct StrategyConfig {
  std::string id;
  nlohmann::json params;  // written as stored, object members in key order

  bool operator==(const StrategyConfig&) const = default;
};

constexpr auto json_description(json::Tag<StrategyConfig>) {
  return json::record<StrategyConfig>("StrategyConfig", json::field("id", &StrategyConfig::id),
                                      json::field("params", &StrategyConfig::params).defaulted());
}

// A strategy change: either member may be left out (null counts as left out).
struct PartialStrategyConfig {
  std::optional<std::string> id;
  std::optional<nlohmann::json> params;

  bool operator==(const PartialStrategyConfig&) const = default;
};

constexpr auto json_description(json::Tag<PartialStrategyConfig>) {
  return json::record<PartialStrategyConfig>(
      "PartialStrategyConfig", json::field("id", &PartialStrategyConfig::id).optional(),
      json::field("params", &PartialStrategyConfig::params).optional());
}

// {"id": "fixed_interval", "params": {"intervalMs": interval_ms}}.
StrategyConfig default_strategy(std::uint64_t interval_ms);

}  // namespace pavro::config
