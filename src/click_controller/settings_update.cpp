// Settings and strategy updates: partial records merged into the live settings, checked
// member by member, and saved.
#include <cmath>

#include "click_controller/inner.h"
#include "config/config_file.h"
#include "config/hotkey.h"

namespace click_controller {

namespace cfg = pavro::config;

namespace {

std::expected<void, std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool unit_range(double v) { return v >= 0.0 && v <= 1.0; }  // false for NaN

// The live strategy with a partial applied: id replaced, params merged.
StrategyConfig merged_strategy(const StrategyConfig& live, const PartialStrategyConfig& partial) {
  StrategyConfig out = live;
  if (partial.id) out.id = *partial.id;
  if (partial.params) out.params = ClickController::merge_params(live.params, *partial.params);
  return out;
}

std::expected<void, std::string> apply_behavior(cfg::BehaviorConfig& live,
                                                const PartialBehaviorConfig& p) {
  if (p.interval_ms) {
    if (*p.interval_ms < strategy::MIN_INTERVAL_MS) {
      return fail("RateLimitExceeded: interval_ms " + std::to_string(*p.interval_ms) +
                  " below safety floor " + std::to_string(strategy::MIN_INTERVAL_MS));
    }
    live.interval_ms = *p.interval_ms;
  }
  if (p.click_button) live.click_button = *p.click_button;
  if (p.max_duration_ms) {
    if (*p.max_duration_ms && **p.max_duration_ms == 0)
      return fail("max_duration_ms must be greater than 0");
    live.max_duration_ms = *p.max_duration_ms;
  }
  if (p.runtime_locate_threshold) {
    if (!unit_range(*p.runtime_locate_threshold))
      return fail("runtime_locate_threshold must be between 0 and 1");
    live.runtime_locate_threshold = *p.runtime_locate_threshold;
  }
  if (p.runtime_retry_max) {
    if (*p.runtime_retry_max == 0) return fail("runtime_retry_max must be greater than 0");
    live.runtime_retry_max = *p.runtime_retry_max;
  }
  if (p.runtime_retry_backoff_ms) live.runtime_retry_backoff_ms = *p.runtime_retry_backoff_ms;
  if (p.runtime_fallback_enabled) live.runtime_fallback_enabled = *p.runtime_fallback_enabled;
  if (p.runtime_fallback_stages) {
    for (const auto& stage : *p.runtime_fallback_stages) {
      if (stage != "lower_threshold")
        return fail("runtime_fallback_stages only supports lower_threshold");
    }
    live.runtime_fallback_stages = *p.runtime_fallback_stages;
  }
  if (p.runtime_threshold_floor) {
    if (!unit_range(*p.runtime_threshold_floor))
      return fail("runtime_threshold_floor must be between 0 and 1");
    live.runtime_threshold_floor = *p.runtime_threshold_floor;
  }
  if (p.runtime_vote_enabled) live.runtime_vote_enabled = *p.runtime_vote_enabled;
  if (p.runtime_vote_radius_px) {
    if (*p.runtime_vote_radius_px == 0)
      return fail("runtime_vote_radius_px must be greater than 0");
    live.runtime_vote_radius_px = *p.runtime_vote_radius_px;
  }
  if (p.runtime_vote_min_votes) {
    if (*p.runtime_vote_min_votes == 0)
      return fail("runtime_vote_min_votes must be greater than 0");
    live.runtime_vote_min_votes = *p.runtime_vote_min_votes;
  }
  if (p.runtime_tracking_enabled) live.runtime_tracking_enabled = *p.runtime_tracking_enabled;
  if (p.runtime_tracking_tick_ms) {
    if (*p.runtime_tracking_tick_ms == 0)
      return fail("runtime_tracking_tick_ms must be greater than 0");
    live.runtime_tracking_tick_ms = *p.runtime_tracking_tick_ms;
  }
  if (p.runtime_tracking_local_radius_px) {
    if (*p.runtime_tracking_local_radius_px < 1)
      return fail("runtime_tracking_local_radius_px must be greater than 0");
    live.runtime_tracking_local_radius_px = *p.runtime_tracking_local_radius_px;
  }
  if (p.runtime_tracking_fallback_after_miss) {
    live.runtime_tracking_fallback_after_miss = *p.runtime_tracking_fallback_after_miss;
  }
  if (p.runtime_tracking_max_duration_ms) {
    const auto& v = *p.runtime_tracking_max_duration_ms;
    live.runtime_tracking_max_duration_ms = v && *v > 0 ? v : std::nullopt;
  }
  if (p.runtime_click_cooldown_ms) live.runtime_click_cooldown_ms = *p.runtime_click_cooldown_ms;
  if (p.runtime_hit_dedup_grid_px) {
    if (*p.runtime_hit_dedup_grid_px < 1)
      return fail("runtime_hit_dedup_grid_px must be greater than 0");
    live.runtime_hit_dedup_grid_px = *p.runtime_hit_dedup_grid_px;
  }
  if (p.strategy) {
    StrategyConfig merged = merged_strategy(live.strategy, *p.strategy);
    if (auto built = strategy::build_runner(merged); !built)
      return fail("invalid strategy: " + built.error().text());
    live.strategy = std::move(merged);
  }
  if (p.mode_state) {
    if (!live.mode_state) {
      live.mode_state = *p.mode_state;
    } else {
      if (p.mode_state->free) live.mode_state->free = p.mode_state->free;
      if (p.mode_state->static_lock) live.mode_state->static_lock = p.mode_state->static_lock;
      if (p.mode_state->dynamic_track) live.mode_state->dynamic_track = p.mode_state->dynamic_track;
    }
  }
  if (p.template_sets) live.template_sets = *p.template_sets;
  if (p.target_meta) live.target_meta = *p.target_meta;
  if (p.intent_id) live.intent_id = *p.intent_id;
  return {};
}

std::expected<void, std::string> apply_preference(cfg::PreferenceConfig& live,
                                                  const PartialPreferenceConfig& p) {
  if (p.theme) live.theme = *p.theme;
  if (p.language) live.language = *p.language;
  if (p.close_button_behavior) live.close_button_behavior = *p.close_button_behavior;
  if (p.hotkeys) {
    cfg::HotkeyConfig wanted = live.hotkeys;
    if (p.hotkeys->start_stop) wanted.start_stop = *p.hotkeys->start_stop;
    if (p.hotkeys->panic_stop) wanted.panic_stop = *p.hotkeys->panic_stop;
    if (p.hotkeys->record_new) wanted.record_new = *p.hotkeys->record_new;
    if (p.hotkeys->toggle_window) wanted.toggle_window = *p.hotkeys->toggle_window;
    auto normalized = cfg::HotkeyConfig::normalize(wanted);
    if (!normalized) return fail(normalized.error());
    live.hotkeys = std::move(*normalized);
  }
  return {};
}

}  // namespace

nlohmann::json ClickController::merge_params(const nlohmann::json& current,
                                             const nlohmann::json& patch) {
  if (!current.is_object() || !patch.is_object()) return patch;
  nlohmann::json out = current;
  for (const auto& [key, value] : patch.items()) out[key] = value;
  return out;
}

std::expected<AppConfig, std::string> ClickController::update_config(
    const std::optional<PartialBehaviorConfig>& behavior,
    const std::optional<PartialPreferenceConfig>& preference, std::optional<AppConfig>* unsaved) {
  if (unsaved != nullptr) unsaved->reset();
  auto live = lock_config();
  if (!live) return std::unexpected(live.error());
  // Checked on a copy: a change with one bad member changes nothing.
  AppConfig next = **live;
  if (behavior) {
    if (auto r = apply_behavior(next.behavior, *behavior); !r) return std::unexpected(r.error());
  }
  if (preference) {
    if (auto r = apply_preference(next.preference, *preference); !r)
      return std::unexpected(r.error());
  }
  **live = next;
  if (auto saved = cfg::save_config(inner_->config_path, next); !saved) {
    // Valid but not written (a read-only or full disk): in effect until the process ends.
    if (unsaved != nullptr) *unsaved = next;
    return std::unexpected(saved.error());
  }
  return next;
}

std::expected<StrategyConfig, std::string> ClickController::update_strategy(
    const PartialStrategyConfig& partial) {
  auto live = lock_config();
  if (!live) return std::unexpected(live.error());
  StrategyConfig merged = merged_strategy((*live)->behavior.strategy, partial);
  if (auto built = strategy::build_runner(merged); !built) {
    return std::unexpected("invalid strategy: " + built.error().text());
  }
  AppConfig next = **live;
  next.behavior.strategy = merged;
  if (auto saved = cfg::save_config(inner_->config_path, next); !saved)
    return std::unexpected(saved.error());
  (*live)->behavior.strategy = merged;
  return merged;
}

StrategyConfig ClickController::strategy_config() const {
  std::lock_guard lock(inner_->config_mu);
  return inner_->live_config.behavior.strategy;
}

}  // namespace click_controller
