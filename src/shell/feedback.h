// The feedback form's command: the user's message, contact address and a few facts about the
// installation, posted as one JSON document to the feedback service over HTTPS.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "shell/dispatcher.h"
#include "updater/http.h"

namespace shell {

struct FeedbackProperties {
  std::optional<std::string> os;
  std::optional<std::string> os_version;
  std::optional<std::string> app_version;
  std::optional<std::string> ip;
  std::optional<std::string> distinct_id;
  std::optional<std::string> anonymous_id;
};

constexpr auto json_description(pavro::json::Tag<FeedbackProperties>) {
  namespace json = pavro::json;
  using R = FeedbackProperties;
  return json::record<R>("FeedbackProperties", json::field("os", &R::os).optional().null_if_none(),
                         json::field("os_version", &R::os_version).optional().null_if_none(),
                         json::field("app_version", &R::app_version).optional().null_if_none(),
                         json::field("ip", &R::ip).optional().null_if_none(),
                         json::field("distinct_id", &R::distinct_id).optional().null_if_none(),
                         json::field("anonymous_id", &R::anonymous_id).optional().null_if_none());
}

struct FeedbackPayload {
  std::string message;
  std::string email;
  std::optional<std::string> name;
  FeedbackProperties properties;
};

constexpr auto json_description(pavro::json::Tag<FeedbackPayload>) {
  namespace json = pavro::json;
  using R = FeedbackPayload;
  return json::record<R>("FeedbackPayload", json::field("message", &R::message),
                         json::field("email", &R::email),
                         json::field("name", &R::name).optional().null_if_none(),
                         json::field("properties", &R::properties));
}

// The answer of submit_feedback in a build without a feedback service.
inline constexpr std::string_view kFeedbackUnavailable =
    "sending feedback is not available in this build";

// Where and how feedback is sent.
struct FeedbackOptions {
  std::string url;  // https://<host>/feedback; empty: feedback is never sent
  updater::HttpLimits limits;
  // A larger document is refused before anything is sent.
  std::size_t max_payload_bytes = 64 * 1024;
  // The HTTP client's POST (a test may stand in for it).
  std::function<std::optional<updater::HttpError>(
      const std::string&, const std::vector<std::string>&, std::string_view,
      const updater::HttpLimits&, updater::HttpResponse&)>
      post = updater::http_post;
};

// The service fixed at build time (none when it was built without one), 10 s to connect,
// 30 s for the whole request. Test builds let PAVRO_FEEDBACK_URL and PAVRO_FEEDBACK_CA_FILE
// (read through `getenv`) replace the service and the trusted authorities.
FeedbackOptions default_feedback_options(
    const std::function<std::optional<std::string>(const char*)>& getenv = {});

// Posts `payload` as JSON. Errors: kFeedbackUnavailable without a service (nothing is
// looked up or sent), "HTTP <code> <reason>" for an answer outside 200-299, a sentence for a
// request that ran out of time or a payload over the limit, else the HTTP client's own text.
std::expected<void, std::string> submit_feedback(const FeedbackPayload& payload,
                                                 const FeedbackOptions& options);

// The rows of `submit_feedback` and `feedback_configured` (whether this build has a
// feedback service; without one the form says so and sends nothing).
void add_feedback_command(CommandTable& table);

}  // namespace shell
