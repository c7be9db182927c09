#include "intent/intent.h"

#include <array>

namespace intent {

namespace {

struct ChineseTexts {
  std::string_view id;
  std::string_view display_name;
  std::string_view summary;
  std::string_view description;
};

constexpr std::array<ChineseTexts, 4> kChinese{{
    {"steady_click", "稳定点击", "稳定点击（每 200 毫秒）", "固定间隔 200 毫秒"},
    {"fast_click", "快速点击", "快速点击（每 80 毫秒）", "固定间隔 80 毫秒"},
    {"jitter_click", "抖动点击", "抖动点击（基准 250 毫秒，抖动 120 毫秒）",
     "围绕 250 毫秒随机抖动 ±120 毫秒"},
    {"slow_click", "慢速点击", "慢速点击（每 500 毫秒）", "固定间隔 500 毫秒"},
}};

const ChineseTexts* chinese(std::string_view id, LanguagePref language) {
  if (language != LanguagePref::ZhCn) return nullptr;
  for (const auto& t : kChinese) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

nlohmann::json params(std::initializer_list<std::pair<const char*, std::uint64_t>> members) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : members) j[k] = v;
  return j;
}

}  // namespace

std::vector<IntentTemplate> templates() {
  return {
      {"steady_click",
       "Steady clicks",
       "Steady clicks every 200 ms",
       "Fixed interval at 200 ms",
       {"fixed_interval", params({{"intervalMs", 200}})}},
      {"fast_click",
       "Fast clicks",
       "Rapid clicks every 80 ms",
       "Fixed interval at 80 ms",
       {"fixed_interval", params({{"intervalMs", 80}})}},
      {"jitter_click",
       "Jittered clicks",
       "Jittered clicks around 250 ms",
       "Randomized around 250 ms ± 120 ms",
       {"jitter_interval", params({{"baseMs", 250}, {"jitterMs", 120}})}},
      {"slow_click",
       "Slow clicks",
       "Slow clicks every 500 ms",
       "Fixed interval at 500 ms",
       {"fixed_interval", params({{"intervalMs", 500}})}},
  };
}

std::string display_name_for_language(std::string_view id, std::string_view english,
                                      LanguagePref language) {
  const ChineseTexts* zh = chinese(id, language);
  return std::string(zh ? zh->display_name : english);
}

std::string summary_for_language(std::string_view id, std::string_view english,
                                 LanguagePref language) {
  const ChineseTexts* zh = chinese(id, language);
  return std::string(zh ? zh->summary : english);
}

std::string description_for_language(std::string_view id, std::string_view english,
                                     LanguagePref language) {
  const ChineseTexts* zh = chinese(id, language);
  return std::string(zh ? zh->description : english);
}

std::expected<IntentOutput, IntentError> resolve_intent(std::string_view id,
                                                        LanguagePref language) {
  for (auto& t : templates()) {
    if (t.id == id) {
      std::string summary = summary_for_language(t.id, t.summary, language);
      return IntentOutput{std::move(t.id), std::move(summary), std::move(t.strategy)};
    }
  }
  return std::unexpected(IntentError{std::string(id)});
}

CurrentIntent current_intent(const std::optional<std::string>& id, LanguagePref language) {
  const bool zh = language == LanguagePref::ZhCn;
  if (!id) return {std::nullopt, zh ? "未选择任务" : "No task selected"};
  for (const auto& t : templates()) {
    if (t.id == *id) return {*id, summary_for_language(t.id, t.summary, language)};
  }
  return {*id, zh ? "任务信息不可用" : "Task unavailable"};
}

std::optional<std::uint64_t> strategy_interval_hint(const StrategyRef& strategy) {
  std::string_view key;
  if (strategy.id == "fixed_interval") {
    key = "intervalMs";
  } else if (strategy.id == "jitter_interval") {
    key = "baseMs";
  } else {
    return std::nullopt;
  }
  if (!strategy.params.is_object()) return std::nullopt;
  auto it = strategy.params.find(key);
  if (it == strategy.params.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::vector<IntentTemplateMeta> template_metas(LanguagePref language) {
  std::vector<IntentTemplateMeta> out;
  for (const auto& t : templates()) {
    out.push_back({t.id, display_name_for_language(t.id, t.display_name, language),
                   summary_for_language(t.id, t.summary, language),
                   description_for_language(t.id, t.description, language)});
  }
  return out;
}

}  // namespace intent
