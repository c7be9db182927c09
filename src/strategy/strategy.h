// Click strategies: what decides the time between two clicks of an auto-click run. The
// settings hold the choice as a StrategyConfig (an id and free-form parameters);
// build_runner checks it and turns it into the StrategyRunner the click loop draws its
// intervals from.
#pragma once

#include <cstdint>
#include <expected>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config/strategy_config.h"
#include "json/codec.h"

namespace strategy {

using pavro::config::default_strategy;
using pavro::config::PartialStrategyConfig;
using pavro::config::StrategyConfig;

// The smallest interval (and jitter base) a run may use, in milliseconds.
inline constexpr std::uint64_t MIN_INTERVAL_MS = 20;

enum class StrategyKind { FixedInterval, JitterInterval };

// How a strategy kind is shown to the interface.
struct StrategyMeta {
  std::string id;
  std::string name;
  std::string description;

  bool operator==(const StrategyMeta&) const = default;
};

constexpr auto json_description(pavro::json::Tag<StrategyMeta>) {
  namespace json = pavro::json;
  return json::record<StrategyMeta>("StrategyMeta", json::field("id", &StrategyMeta::id),
                                    json::field("name", &StrategyMeta::name),
                                    json::field("description", &StrategyMeta::description));
}

StrategyMeta meta(StrategyKind kind);

// Both kinds, fixed first.
std::vector<StrategyMeta> list_strategies();

// The parameters of "fixed_interval".
struct FixedParams {
  std::uint64_t interval_ms = 0;
};

constexpr auto json_description(pavro::json::Tag<FixedParams>) {
  namespace json = pavro::json;
  return json::record<FixedParams>("FixedParams",
                                   json::field("intervalMs", &FixedParams::interval_ms));
}

// The parameters of "jitter_interval".
struct JitterParams {
  std::uint64_t base_ms = 0;
  std::uint64_t jitter_ms = 0;
};

constexpr auto json_description(pavro::json::Tag<JitterParams>) {
  namespace json = pavro::json;
  return json::record<JitterParams>("JitterParams", json::field("baseMs", &JitterParams::base_ms),
                                    json::field("jitterMs", &JitterParams::jitter_ms));
}

// A checked strategy: base is at least MIN_INTERVAL_MS; jitter is 0 for the fixed kind.
struct StrategyRunner {
  enum class Kind { Fixed, Jittered };
  Kind kind = Kind::Fixed;
  std::uint64_t base_ms = MIN_INTERVAL_MS;
  std::uint64_t jitter_ms = 0;

  bool operator==(const StrategyRunner&) const = default;
};

class StrategyError {
 public:
  enum class Kind { InvalidParams, NotFound, Runtime };

  StrategyError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "invalid params: {}", "not found: {}", "runtime error: {}".
  std::string text() const;

  bool operator==(const StrategyError&) const = default;

 private:
  Kind kind_;
  std::string detail_;
};

// Checks the id (exact, case-sensitive) and the parameters. Errors:
//   InvalidParams "fixed_interval parse failed: {}" / "jitter_interval parse failed: {}"
//                 (the reader's message), "interval_ms {} below MIN_INTERVAL_MS 20",
//                 "base_ms {} below MIN_INTERVAL_MS 20";
//   NotFound      the id.
std::expected<StrategyRunner, StrategyError> build_runner(const StrategyConfig& config);

// The next interval in milliseconds, at least MIN_INTERVAL_MS: the base, or for a jittered
// runner the base plus an offset drawn uniformly from -jitter..+jitter. Sums saturate; a
// jitter beyond 2^63 - 1 is treated as 2^63 - 1.
std::uint64_t draw_interval_ms(const StrategyRunner& runner, std::mt19937_64& rng);

}  // namespace strategy
