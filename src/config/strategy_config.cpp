#include "config/strategy_config.h"

namespace pavro::config {

StrategyConfig default_strategy(std::uint64_t interval_ms) {
  return StrategyConfig{"fixed_interval", nlohmann::json{{"intervalMs", interval_ms}}};
}

}  // namespace pavro::config
