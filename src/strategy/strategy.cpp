#include "strategy/strategy.h"

#include <limits>

#include "json/json.h"

namespace strategy {

namespace {

constexpr std::string_view kFixedId = "fixed_interval";
constexpr std::string_view kJitterId = "jitter_interval";

}  // namespace

StrategyMeta meta(StrategyKind kind) {
  switch (kind) {
    case StrategyKind::FixedInterval:
      return {std::string(kFixedId), "Fixed Interval", "Use a constant interval between clicks."};
    case StrategyKind::JitterInterval:
      return {std::string(kJitterId), "Jitter Interval",
              "Randomize interval around a base value within jitter bounds."};
  }
  return {};
}

std::vector<StrategyMeta> list_strategies() {
  return {meta(StrategyKind::FixedInterval), meta(StrategyKind::JitterInterval)};
}

std::string StrategyError::text() const {
  switch (kind_) {
    case Kind::InvalidParams:
      return "invalid params: " + detail_;
    case Kind::NotFound:
      return "not found: " + detail_;
    case Kind::Runtime:
      return "runtime error: " + detail_;
  }
  return detail_;
}

std::expected<StrategyRunner, StrategyError> build_runner(const StrategyConfig& config) {
  using Kind = StrategyError::Kind;
  if (config.id == kJitterId) {
    auto params = pavro::json::from_value<JitterParams>(config.params);
    if (!params) {
      return std::unexpected(StrategyError(
          Kind::InvalidParams, "jitter_interval parse failed: " + params.error().text()));
    }
    if (params->base_ms < MIN_INTERVAL_MS) {
      return std::unexpected(StrategyError(
          Kind::InvalidParams, "base_ms " + std::to_string(params->base_ms) +
                                   " below MIN_INTERVAL_MS " + std::to_string(MIN_INTERVAL_MS)));
    }
    return StrategyRunner{StrategyRunner::Kind::Jittered, params->base_ms, params->jitter_ms};
  }
  if (config.id == kFixedId) {
    auto params = pavro::json::from_value<FixedParams>(config.params);
    if (!params) {
      return std::unexpected(StrategyError(
          Kind::InvalidParams, "fixed_interval parse failed: " + params.error().text()));
    }
    if (params->interval_ms < MIN_INTERVAL_MS) {
      return std::unexpected(StrategyError(
          Kind::InvalidParams, "interval_ms " + std::to_string(params->interval_ms) +
                                   " below MIN_INTERVAL_MS " + std::to_string(MIN_INTERVAL_MS)));
    }
    return StrategyRunner{StrategyRunner::Kind::Fixed, params->interval_ms, 0};
  }
  return std::unexpected(StrategyError(Kind::NotFound, config.id));
}

std::uint64_t draw_interval_ms(const StrategyRunner& runner, std::mt19937_64& rng) {
  std::uint64_t interval = runner.base_ms;
  if (runner.kind == StrategyRunner::Kind::Jittered && runner.jitter_ms > 0) {
    constexpr std::uint64_t kMaxJitter =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t j = runner.jitter_ms < kMaxJitter ? runner.jitter_ms : kMaxJitter;
    // u in [0, 2j] stands for the offset u - j in [-j, +j]; 2j fits in 64 bits.
    const std::uint64_t u = std::uniform_int_distribution<std::uint64_t>(0, 2 * j)(rng);
    if (u >= j) {
      const std::uint64_t up = u - j;
      interval = up > std::numeric_limits<std::uint64_t>::max() - interval
                     ? std::numeric_limits<std::uint64_t>::max()
                     : interval + up;
    } else {
      const std::uint64_t down = j - u;
      interval = down >= interval ? 0 : interval - down;
    }
  }
  return interval < MIN_INTERVAL_MS ? MIN_INTERVAL_MS : interval;
}

}  // namespace strategy
