// Usage events: the document sent for each, and the collector that carries them one after
// the other, off without an endpoint.
#include "shell/usage_analytics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tls_server.h"

namespace {

using nlohmann::json;
using shell::UsageCollector;
using shell::UsageOptions;
using shell_test::TlsServer;

std::string body_of(const std::string& request) {
  const auto at = request.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : request.substr(at + 4);
}

TEST(UsageEvents, TheDocumentNamesTheEventAndNeverCarriesAnAddress) {
  const json event = {
      {"event", "$AppStart"},
      {"distinctId", "v-1"},
      {"time", 1700000000000},
      {"properties", {{"launch_reason", "app_start"}, {"ip", "203.0.113.9"}, {"$ip", "x"}}}};
  auto body = shell::usage_event_body(event);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, R"({"event":"$AppStart","distinct_id":"v-1","time":1700000000000,)"
                   R"("properties":{"$ip":null,"ip":null,"launch_reason":"app_start"}})");

  auto bare = shell::usage_event_body({{"event", "run_end"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, R"({"event":"run_end","distinct_id":null,"time":null,"properties":{}})");
}

TEST(UsageEvents, RefusesWhatIsNotOneFlatEvent) {
  const std::vector<json> bad = {
      json::array(),
      {{"properties", json::object()}},
      {{"event", ""}},
      {{"event", "run end"}},
      {{"event", std::string(65, 'a')}},
      {{"event", "run_end"}, {"properties", json::array()}},
      {{"event", "run_end"}, {"properties", {{"nested", {{"a", 1}}}}}},
      {{"event", "run_end"}, {"properties", {{"list", {1, 2}}}}},
  };
  for (const json& event : bad) {
    SCOPED_TRACE(event.dump());
    EXPECT_FALSE(shell::usage_event_body(event));
  }
}

TEST(UsageCollector, WithoutAnEndpointNothingIsSentOrStarted) {
  UsageCollector off{UsageOptions{}};
  EXPECT_FALSE(off.enabled());
  EXPECT_FALSE(off.send(R"({"event":"x"})"));
  EXPECT_EQ(off.attempts(), 0u);
  // The build used for tests has no endpoint of its own.
  EXPECT_TRUE(shell::default_usage_options({}).url.empty());
}

TEST(UsageCollector, PostsEachDocumentToTheEndpointAndDropsOversizedOnes) {
  TlsServer server(std::string("204 No Content"));
  ASSERT_TRUE(server.ok());
  UsageOptions options;
  options.url = server.url("/sa.gif?project=pavro&remark=online");
  options.limits.ca_file = server.ca_file();
  options.max_event_bytes = 64;
  UsageCollector collector(options);
  ASSERT_TRUE(collector.enabled());
  EXPECT_FALSE(collector.send(std::string(65, 'x')));
  EXPECT_TRUE(collector.send(R"({"event":"a"})"));
  EXPECT_TRUE(collector.send(R"({"event":"b"})"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.requests().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /sa.gif?project=pavro&remark=online HTTP/1.1\r\n"));
  EXPECT_EQ(body_of(requests[0]), R"({"event":"a"})");
  EXPECT_EQ(body_of(requests[1]), R"({"event":"b"})");
}

TEST(UsageCollector, ASilentCollectorHoldsNothingUpAndExtraEventsAreDropped) {
  TlsServer server(std::nullopt);  // takes the request and never answers
  ASSERT_TRUE(server.ok());
  UsageOptions options;
  options.url = server.url("/sa.gif?project=pavro&remark=online");
  options.limits.ca_file = server.ca_file();
  options.limits.total_timeout = std::chrono::seconds(1);
  options.max_pending = 2;
  UsageCollector collector(options);
  // Queuing returns at once while the first request waits for its answer; a third event
  // beyond the two allowed to wait is dropped.
  EXPECT_TRUE(collector.send("{}"));
  EXPECT_TRUE(collector.send("{}"));
  EXPECT_FALSE(collector.send("{}"));
}

}  // namespace
