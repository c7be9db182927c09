#include "shell/feedback.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "tls_server.h"

namespace {

using shell::FeedbackOptions;
using shell::FeedbackPayload;
using shell_test::SilentListener;
using shell_test::TlsServer;

FeedbackPayload payload() {
  FeedbackPayload p;
  p.message = "the ripple is late";
  p.email = "user@example.org";
  p.properties.os = "linux";
  return p;
}

FeedbackOptions options_for(const std::string& url, const std::string& ca_file) {
  FeedbackOptions options = shell::default_feedback_options();
  options.url = url;
  options.limits.ca_file = ca_file;
  return options;
}

std::string body_of(const std::string& request) {
  const auto at = request.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : request.substr(at + 4);
}

TEST(Feedback, BuildsItsEndpointFromTheBuildAndLimitsEveryRequest) {
  const FeedbackOptions options = shell::default_feedback_options();
  // The build used for tests has no service of its own; one that has posts to /feedback.
  if (!options.url.empty()) {
    EXPECT_TRUE(options.url.starts_with("https://"));
    EXPECT_TRUE(options.url.ends_with("/feedback"));
  }
  EXPECT_EQ(options.limits.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(options.limits.total_timeout, std::chrono::seconds(30));
}

TEST(Feedback, WithoutAServiceNothingIsLookedUpOrSent) {
  FeedbackOptions options = shell::default_feedback_options();
  options.url.clear();
  int posts = 0;
  options.post = [&](const std::string&, const std::vector<std::string>&, std::string_view,
                     const updater::HttpLimits&, updater::HttpResponse&) {
    ++posts;
    return std::optional<updater::HttpError>();
  };
  auto sent = shell::submit_feedback(payload(), options);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), shell::kFeedbackUnavailable);
  EXPECT_EQ(posts, 0);
}

TEST(Feedback, AnswersBy2xxOrHttpStatusText) {
  struct Case {
    std::string status;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"201 Created", std::nullopt},
      {"204 No Content", std::nullopt},
      {"404 Not Found", "HTTP 404 Not Found"},
      {"500 Internal Server Error", "HTTP 500 Internal Server Error"},
      {"302 Found", "HTTP 302 Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TlsServer server(c.status);
    ASSERT_TRUE(server.ok());
    auto sent =
        shell::submit_feedback(payload(), options_for(server.url("/feedback"), server.ca_file()));
    if (c.error) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error(), *c.error);
    } else {
      EXPECT_TRUE(sent) << sent.error();
    }
    ASSERT_EQ(server.requests().size(), 1u);
  }
}

TEST(Feedback, PostsEveryMemberWithAbsentOnesAsNull) {
  TlsServer server(std::string("201 Created"));
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(
      shell::submit_feedback(payload(), options_for(server.url("/feedback"), server.ca_file())));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST /feedback HTTP/1.1\r\n"));
  EXPECT_NE(requests[0].find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(body_of(requests[0]),
            R"({"message":"the ripple is late","email":"user@example.org","name":null,)"
            R"("properties":{"os":"linux","os_version":null,"app_version":null,"ip":null,)"
            R"("distinct_id":null,"anonymous_id":null}})");
}

TEST(Feedback, FailuresBeforeAnAnswerAreClearTexts) {
  // A server nobody trusts: the certificate check fails, nothing is posted.
  {
    TlsServer server(std::string("201 Created"));
    ASSERT_TRUE(server.ok());
    auto sent = shell::submit_feedback(payload(), options_for(server.url("/feedback"), ""));
    ASSERT_FALSE(sent);
    EXPECT_FALSE(sent.error().starts_with("HTTP "));
    EXPECT_TRUE(server.requests().empty());
  }
  // Nothing listens.
  {
    int port = 0;
    const int fd = shell_test::listen_loopback(port);
    ::close(fd);
    auto sent = shell::submit_feedback(
        payload(), options_for("https://127.0.0.1:" + std::to_string(port) + "/feedback", ""));
    ASSERT_FALSE(sent);
    EXPECT_FALSE(sent.error().starts_with("HTTP "));
  }
  // Plain HTTP is never used.
  {
    auto sent = shell::submit_feedback(payload(), options_for("http://127.0.0.1:9/feedback", ""));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "only https URLs are fetched");
  }
}

TEST(Feedback, AServiceThatNeverAnswersRunsOutOfTime) {
  auto limited = [](FeedbackOptions options, int connect_ms, int total_ms) {
    options.limits.connect_timeout = std::chrono::milliseconds(connect_ms);
    options.limits.total_timeout = std::chrono::milliseconds(total_ms);
    return options;
  };
  // Connected, but no handshake ever.
  {
    SilentListener listener;
    auto sent = shell::submit_feedback(
        payload(), limited(options_for(listener.url("/feedback"), ""), 200, 500));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(),
              "feedback was not sent: the feedback service did not answer in time (0.2 s to "
              "connect, 0.5 s in all)");
  }
  // The request is read and never answered (time enough for the handshake on a busy machine).
  {
    TlsServer server(std::nullopt);
    ASSERT_TRUE(server.ok());
    auto sent = shell::submit_feedback(
        payload(), limited(options_for(server.url("/feedback"), server.ca_file()), 3000, 3000));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(),
              "feedback was not sent: the feedback service did not answer in time (3 s to "
              "connect, 3 s in all)");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(Feedback, APayloadOverTheLimitIsNotSent) {
  TlsServer server(std::string("201 Created"));
  ASSERT_TRUE(server.ok());
  FeedbackPayload big = payload();
  big.message.assign(70 * 1024, 'x');
  auto sent = shell::submit_feedback(big, options_for(server.url("/feedback"), server.ca_file()));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("feedback is too large to send: ")) << sent.error();
  EXPECT_TRUE(server.requests().empty());
}

TEST(Feedback, PayloadRecordsReadByKeyOrPosition) {
  struct Case {
    const char* json;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {R"({"message":"m","email":"e","properties":{}})", ""},
      {R"({"message":"m","email":"e","name":null,"properties":["l",null,null,null,null,null]})",
       ""},
      {R"(["m","e",null,{"os":"l"}])", ""},
      {R"({"message":"m","properties":{}})", "missing field `email`"},
      {R"({"message":"m","email":"e"})", "missing field `properties`"},
      {R"({"message":1,"email":"e","properties":{}})", "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = pavro::json::from_value<FeedbackPayload>(nlohmann::json::parse(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error().text();
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
    }
  }
}

}  // namespace
