// The settings record: behaviour and preferences, as the settings file, get_config and
// "config-updated" carry it, and the partial record through which set_config changes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.h"
#include "config/mode_state.h"
#include "config/preference.h"
#include "config/strategy_config.h"
#include "config/template_set.h"
#include "json/codec.h"

namespace pavro::config {

// Member initialisers are the values a behaviour object takes for keys it leaves out;
// AppConfig::defaults() differs only in max_duration_ms (10000 there).
struct BehaviorConfig {
  std::uint64_t interval_ms = 100;
  ClickButtonPref click_button = ClickButtonPref::Left;
  std::optional<std::uint64_t> max_duration_ms;  // none: no limit
  float runtime_locate_threshold = 0.75f;
  std::uint32_t runtime_retry_max = 3;
  std::uint64_t runtime_retry_backoff_ms = 150;
  bool runtime_fallback_enabled = true;
  std::vector<std::string> runtime_fallback_stages = {"lower_threshold"};
  double runtime_threshold_floor = 0.65;
  bool runtime_vote_enabled = true;
  std::uint32_t runtime_vote_radius_px = 8;
  std::uint32_t runtime_vote_min_votes = 2;
  bool runtime_tracking_enabled = true;
  std::uint64_t runtime_tracking_tick_ms = 80;
  std::int32_t runtime_tracking_local_radius_px = 180;
  std::uint32_t runtime_tracking_fallback_after_miss = 2;
  std::optional<std::uint64_t> runtime_tracking_max_duration_ms;  // none: no limit
  std::uint64_t runtime_click_cooldown_ms = 0;
  std::int32_t runtime_hit_dedup_grid_px = 12;
  StrategyConfig strategy = default_strategy(100);
  std::vector<TemplateSet> template_sets;
  std::optional<ModeState> mode_state;
  std::optional<TargetMeta> target_meta;
  std::optional<std::string> intent_id;

  bool operator==(const BehaviorConfig&) const = default;
};

constexpr auto json_description(json::Tag<BehaviorConfig>) {
  using B = BehaviorConfig;
  return json::record<B>(
      "BehaviorConfig", json::field("intervalMs", &B::interval_ms),
      json::field("clickButton", &B::click_button).defaulted(),
      json::field("maxDurationMs", &B::max_duration_ms).optional().null_if_none(),
      json::field("runtimeLocateThreshold", &B::runtime_locate_threshold).defaulted(),
      json::field("runtimeRetryMax", &B::runtime_retry_max).defaulted(),
      json::field("runtimeRetryBackoffMs", &B::runtime_retry_backoff_ms).defaulted(),
      json::field("runtimeFallbackEnabled", &B::runtime_fallback_enabled).defaulted(),
      json::field("runtimeFallbackStages", &B::runtime_fallback_stages).defaulted(),
      json::field("runtimeThresholdFloor", &B::runtime_threshold_floor).defaulted(),
      json::field("runtimeVoteEnabled", &B::runtime_vote_enabled).defaulted(),
      json::field("runtimeVoteRadiusPx", &B::runtime_vote_radius_px).defaulted(),
      json::field("runtimeVoteMinVotes", &B::runtime_vote_min_votes).defaulted(),
      json::field("runtimeTrackingEnabled", &B::runtime_tracking_enabled).defaulted(),
      json::field("runtimeTrackingTickMs", &B::runtime_tracking_tick_ms).defaulted(),
      json::field("runtimeTrackingLocalRadiusPx", &B::runtime_tracking_local_radius_px).defaulted(),
      json::field("runtimeTrackingFallbackAfterMiss", &B::runtime_tracking_fallback_after_miss)
          .defaulted(),
      json::field("runtimeTrackingMaxDurationMs", &B::runtime_tracking_max_duration_ms).defaulted(),
      json::field("runtimeClickCooldownMs", &B::runtime_click_cooldown_ms).defaulted(),
      json::field("runtimeHitDedupGridPx", &B::runtime_hit_dedup_grid_px).defaulted(),
      json::field("strategy", &B::strategy).defaulted(),
      json::field("templateSets", &B::template_sets).defaulted().skip_if_empty(),
      json::field("modeState", &B::mode_state).defaulted(),
      json::field("targetMeta", &B::target_meta).defaulted(),
      json::field("intentId", &B::intent_id).defaulted());
}

struct AppConfig {
  BehaviorConfig behavior;
  PreferenceConfig preference;

  // The settings used when the file is missing or unusable; asks the system for the
  // interface language each time.
  static AppConfig defaults();

  bool operator==(const AppConfig&) const = default;
};

constexpr auto json_description(json::Tag<AppConfig>) {
  return json::record<AppConfig>("AppConfig", json::field("behavior", &AppConfig::behavior),
                                 json::field("preference", &AppConfig::preference));
}

// A settings change (the `behavior` argument of set_config). Every member may be left out
// (null is left out too). The four DoubleOptional members can also be cleared, which only
// records built in code do. Its array form takes exactly 24 elements, with modeState before
// templateSets.
struct PartialBehaviorConfig {
  std::optional<std::uint64_t> interval_ms;
  std::optional<ClickButtonPref> click_button;
  json::DoubleOptional<std::uint64_t> max_duration_ms;
  std::optional<float> runtime_locate_threshold;
  std::optional<std::uint32_t> runtime_retry_max;
  std::optional<std::uint64_t> runtime_retry_backoff_ms;
  std::optional<bool> runtime_fallback_enabled;
  std::optional<std::vector<std::string>> runtime_fallback_stages;
  std::optional<double> runtime_threshold_floor;
  std::optional<bool> runtime_vote_enabled;
  std::optional<std::uint32_t> runtime_vote_radius_px;
  std::optional<std::uint32_t> runtime_vote_min_votes;
  std::optional<bool> runtime_tracking_enabled;
  std::optional<std::uint64_t> runtime_tracking_tick_ms;
  std::optional<std::int32_t> runtime_tracking_local_radius_px;
  std::optional<std::uint32_t> runtime_tracking_fallback_after_miss;
  json::DoubleOptional<std::uint64_t> runtime_tracking_max_duration_ms;
  std::optional<std::uint64_t> runtime_click_cooldown_ms;
  std::optional<std::int32_t> runtime_hit_dedup_grid_px;
  std::optional<PartialStrategyConfig> strategy;
  std::optional<ModeState> mode_state;
  std::optional<std::vector<TemplateSet>> template_sets;
  json::DoubleOptional<TargetMeta> target_meta;
  json::DoubleOptional<std::string> intent_id;

  bool operator==(const PartialBehaviorConfig&) const = default;
};

constexpr auto json_description(json::Tag<PartialBehaviorConfig>) {
  using B = PartialBehaviorConfig;
  return json::record<B>(
      "PartialBehaviorConfig", json::field("intervalMs", &B::interval_ms).optional(),
      json::field("clickButton", &B::click_button).optional(),
      json::field("maxDurationMs", &B::max_duration_ms).optional(),
      json::field("runtimeLocateThreshold", &B::runtime_locate_threshold).optional(),
      json::field("runtimeRetryMax", &B::runtime_retry_max).optional(),
      json::field("runtimeRetryBackoffMs", &B::runtime_retry_backoff_ms).optional(),
      json::field("runtimeFallbackEnabled", &B::runtime_fallback_enabled).optional(),
      json::field("runtimeFallbackStages", &B::runtime_fallback_stages).optional(),
      json::field("runtimeThresholdFloor", &B::runtime_threshold_floor).optional(),
      json::field("runtimeVoteEnabled", &B::runtime_vote_enabled).optional(),
      json::field("runtimeVoteRadiusPx", &B::runtime_vote_radius_px).optional(),
      json::field("runtimeVoteMinVotes", &B::runtime_vote_min_votes).optional(),
      json::field("runtimeTrackingEnabled", &B::runtime_tracking_enabled).optional(),
      json::field("runtimeTrackingTickMs", &B::runtime_tracking_tick_ms).optional(),
      json::field("runtimeTrackingLocalRadiusPx", &B::runtime_tracking_local_radius_px).optional(),
      json::field("runtimeTrackingFallbackAfterMiss", &B::runtime_tracking_fallback_after_miss)
          .optional(),
      json::field("runtimeTrackingMaxDurationMs", &B::runtime_tracking_max_duration_ms).optional(),
      json::field("runtimeClickCooldownMs", &B::runtime_click_cooldown_ms).optional(),
      json::field("runtimeHitDedupGridPx", &B::runtime_hit_dedup_grid_px).optional(),
      json::field("strategy", &B::strategy).optional(),
      json::field("modeState", &B::mode_state).optional(),
      json::field("templateSets", &B::template_sets).optional(),
      json::field("targetMeta", &B::target_meta).optional(),
      json::field("intentId", &B::intent_id).optional());
}

}  // namespace pavro::config
