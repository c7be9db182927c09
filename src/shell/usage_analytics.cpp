#include "shell/usage_analytics.h"

#include <algorithm>
#include <utility>

#include "shell/shell.h"

#ifndef PAVRO_ANALYTICS_URL
#define PAVRO_ANALYTICS_URL ""
#endif

namespace shell {

namespace {

constexpr std::size_t kMaxEventName = 64;

bool event_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

}  // namespace

UsageOptions default_usage_options(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  UsageOptions options;
  options.url = PAVRO_ANALYTICS_URL;
  options.limits.connect_timeout = std::chrono::seconds(5);
  options.limits.total_timeout = std::chrono::seconds(10);
  options.limits.max_body_bytes = 16 * 1024;
  updater::apply_test_service_overrides("PAVRO_ANALYTICS", getenv, options.url, options.limits);
  return options;
}

std::expected<std::string, std::string> usage_event_body(const nlohmann::json& event) {
  if (!event.is_object()) return std::unexpected(std::string("a usage event must be an object"));
  const auto name = event.find("event");
  if (name == event.end() || !name->is_string())
    return std::unexpected(std::string("a usage event needs its name as text"));
  const std::string& text = name->get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxEventName ||
      !std::all_of(text.begin(), text.end(), event_name_char)) {
    return std::unexpected("invalid usage event name: " + text.substr(0, kMaxEventName));
  }
  nlohmann::json properties = nlohmann::json::object();
  if (const auto found = event.find("properties"); found != event.end() && !found->is_null()) {
    if (!found->is_object())
      return std::unexpected(std::string("usage event properties must be an object"));
    for (const auto& [key, value] : found->items()) {
      if (value.is_object() || value.is_array())
        return std::unexpected("usage event property " + key + " must be a plain value");
    }
    properties = *found;
  }
  for (const char* key : {"ip", "$ip"}) {
    if (properties.contains(key)) properties[key] = nullptr;
  }
  nlohmann::json distinct_id = nullptr;
  if (const auto found = event.find("distinctId"); found != event.end() && found->is_string())
    distinct_id = *found;
  nlohmann::json time = nullptr;
  if (const auto found = event.find("time"); found != event.end() && found->is_number_integer())
    time = *found;

  nlohmann::ordered_json body;
  body["event"] = text;
  body["distinct_id"] = distinct_id;
  body["time"] = time;
  body["properties"] = properties;
  return body.dump();
}

UsageCollector::UsageCollector(UsageOptions options) : options_(std::move(options)) {
  if (enabled())
    sender_ = std::make_unique<base::TaskQueue>(
        base::TaskQueue::Options{.max_threads = 1, .name = "pavro-usage"});
}

UsageCollector::~UsageCollector() = default;

bool UsageCollector::send(std::string body) {
  if (!sender_ || body.size() > options_.max_event_bytes) return false;
  if (pending_.fetch_add(1) >= options_.max_pending) {
    pending_.fetch_sub(1);
    return false;
  }
  auto queued = sender_->post([this, body = std::move(body)] {
    updater::HttpResponse response;
    attempts_.fetch_add(1);
    (void)updater::http_post(options_.url, {"Content-Type: application/json"}, body,
                             options_.limits, response);
    pending_.fetch_sub(1);
  });
  if (!queued) pending_.fetch_sub(1);
  return queued.has_value();
}

void add_usage_commands(CommandTable& table) {
  table.add(command("usage_analytics_enabled", Mode::Sync, kMainWindow, {},
                    [](Context& ctx) { return ok_json(ctx.shell.usage().enabled()); }));
  table.add(command(
      "send_usage_event", Mode::Sync, kMainWindow, {},
      [](Context& ctx, nlohmann::json event) {
        if (!ctx.shell.usage().enabled()) return ok_null();
        auto body = usage_event_body(event);
        if (!body) return err_text(body.error());
        ctx.shell.usage().send(std::move(*body));
        return ok_null();
      },
      arg<nlohmann::json>("event")));
}

}  // namespace shell
