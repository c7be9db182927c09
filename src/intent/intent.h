// Intent presets: named auto-click presets ("tasks" in the interface) with their texts in
// English and Chinese and the click strategy that realises each.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/enums.h"
#include "json/codec.h"

namespace intent {

using pavro::config::LanguagePref;

// A strategy id and its parameters (a JSON object).
struct StrategyRef {
  std::string id;
  nlohmann::json params;

  bool operator==(const StrategyRef&) const = default;
};

struct IntentTemplate {
  std::string id;
  std::string display_name;  // English
  std::string summary;       // English
  std::string description;   // English
  StrategyRef strategy;

  bool operator==(const IntentTemplate&) const = default;
};

struct IntentOutput {
  std::string intent_id;
  std::string summary;  // in the requested language
  StrategyRef strategy;

  bool operator==(const IntentOutput&) const = default;
};

// No preset has this id.
struct IntentError {
  std::string id;

  bool operator==(const IntentError&) const = default;
};

// What the interface shows about the configured intent.
struct CurrentIntent {
  std::optional<std::string> intent_id;  // written as null when none
  std::string summary;

  bool operator==(const CurrentIntent&) const = default;
};

constexpr auto json_description(pavro::json::Tag<CurrentIntent>) {
  namespace json = pavro::json;
  return json::record<CurrentIntent>(
      "CurrentIntent", json::field("intentId", &CurrentIntent::intent_id).optional().null_if_none(),
      json::field("summary", &CurrentIntent::summary));
}

// One entry of the preset list sent to the interface.
struct IntentTemplateMeta {
  std::string intent_id;
  std::string display_name;
  std::string summary;
  std::string description;

  bool operator==(const IntentTemplateMeta&) const = default;
};

constexpr auto json_description(pavro::json::Tag<IntentTemplateMeta>) {
  namespace json = pavro::json;
  using M = IntentTemplateMeta;
  return json::record<M>("IntentTemplateMeta", json::field("intentId", &M::intent_id),
                         json::field("displayName", &M::display_name),
                         json::field("summary", &M::summary),
                         json::field("description", &M::description));
}

// The four presets: steady_click, fast_click, jitter_click, slow_click.
std::vector<IntentTemplate> templates();

// The preset's text in `language`: the Chinese text for "zh-CN" and a preset id (exact),
// otherwise `english` unchanged.
std::string display_name_for_language(std::string_view id, std::string_view english,
                                      LanguagePref language);
std::string summary_for_language(std::string_view id, std::string_view english,
                                 LanguagePref language);
std::string description_for_language(std::string_view id, std::string_view english,
                                     LanguagePref language);

std::expected<IntentOutput, IntentError> resolve_intent(std::string_view id, LanguagePref language);

// "No task selected" / "未选择任务" without an id; "Task unavailable" / "任务信息不可用" for an
// id that names no preset.
CurrentIntent current_intent(const std::optional<std::string>& id, LanguagePref language);

// The interval a strategy stands for: intervalMs of "fixed_interval", baseMs of
// "jitter_interval", when it is a non-negative JSON integer.
std::optional<std::uint64_t> strategy_interval_hint(const StrategyRef& strategy);

// The preset list in `language`, in preset order.
std::vector<IntentTemplateMeta> template_metas(LanguagePref language);

}  // namespace intent
