// Usage analytics: the main page's usage events, carried by the back end to the collection
// endpoint this build was made with. A build without one (the default) has analytics off:
// the page is told so and sets nothing up, and nothing is ever sent. No event carries an IP
// address.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/task_queue.h"
#include "shell/dispatcher.h"
#include "updater/http.h"

namespace shell {

struct UsageOptions {
  // https://<host>/sa.gif?project=pavro&remark=online; empty: analytics off.
  std::string url;
  updater::HttpLimits limits;
  // Events waiting to be sent; more are dropped.
  std::size_t max_pending = 64;
  // A larger event document is dropped.
  std::size_t max_event_bytes = 16 * 1024;
};

// The endpoint fixed at build time, 5 s to connect, 10 s for a whole request. Test builds
// let PAVRO_ANALYTICS_URL and PAVRO_ANALYTICS_CA_FILE (read through `getenv`) replace the
// endpoint and the trusted authorities.
UsageOptions default_usage_options(
    const std::function<std::optional<std::string>(const char*)>& getenv);

// The JSON document sent for one event the page hands over ({event, distinctId, time,
// properties}): {"event", "distinct_id", "time", "properties"}. The event name is 1 to 64
// letters, digits, "_" or "$"; the properties a flat object (texts, numbers, flags, null),
// with any "ip" or "$ip" member set to null. Errors are sentences.
std::expected<std::string, std::string> usage_event_body(const nlohmann::json& event);

// Sends event documents one after the other on a thread of its own, so a slow or silent
// collector never holds up the commands; failures are dropped (the page never learns of a
// lost event). Events still waiting when the collector goes are dropped.
class UsageCollector {
 public:
  explicit UsageCollector(UsageOptions options);
  ~UsageCollector();
  UsageCollector(const UsageCollector&) = delete;
  UsageCollector& operator=(const UsageCollector&) = delete;

  bool enabled() const { return !options_.url.empty(); }
  // Queues one document; false when analytics is off, the document too large or too many
  // are waiting.
  bool send(std::string body);
  // Documents posted so far, answered or not (tests).
  std::size_t attempts() const { return attempts_.load(); }

 private:
  UsageOptions options_;
  std::atomic<std::size_t> pending_{0};
  std::atomic<std::size_t> attempts_{0};
  std::unique_ptr<base::TaskQueue> sender_;
};

// The rows of `usage_analytics_enabled` and `send_usage_event`.
void add_usage_commands(CommandTable& table);

}  // namespace shell
