#include "shell/feedback.h"

#include "json/json.h"
#include "updater/manifest.h"

namespace shell {

namespace {

std::string seconds_text(std::chrono::milliseconds ms) {
  const auto whole = ms.count() / 1000;
  const auto tenths = (ms.count() % 1000) / 100;
  return std::to_string(whole) + (tenths ? "." + std::to_string(tenths) : "") + " s";
}

}  // namespace

FeedbackOptions default_feedback_options(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  FeedbackOptions options;
  options.url = PAVRO_FEEDBACK_URL;
  options.limits.connect_timeout = std::chrono::seconds(10);
  options.limits.total_timeout = std::chrono::seconds(30);
  // The answer's body is never looked at.
  options.limits.max_body_bytes = 64 * 1024;
  updater::apply_test_service_overrides("PAVRO_FEEDBACK", getenv, options.url, options.limits);
  return options;
}

std::expected<void, std::string> submit_feedback(const FeedbackPayload& payload,
                                                 const FeedbackOptions& options) {
  if (options.url.empty()) return std::unexpected(std::string(kFeedbackUnavailable));
  const std::string body = pavro::json::to_text(payload);
  if (body.size() > options.max_payload_bytes) {
    return std::unexpected("feedback is too large to send: " + std::to_string(body.size()) +
                           " bytes, at most " + std::to_string(options.max_payload_bytes));
  }
  updater::HttpResponse response;
  auto error =
      options.post(options.url, {"Content-Type: application/json"}, body, options.limits, response);
  if (error) {
    if (error->timed_out) {
      return std::unexpected(
          "feedback was not sent: the feedback service did not answer in time (" +
          seconds_text(options.limits.connect_timeout) + " to connect, " +
          seconds_text(options.limits.total_timeout) + " in all)");
    }
    return std::unexpected(error->message);
  }
  if (response.status >= 200 && response.status <= 299) return {};
  return std::unexpected("HTTP " + updater::status_with_reason(response.status));
}

void add_feedback_command(CommandTable& table) {
  table.add(command(
      "submit_feedback", Mode::Async, kPages, {},
      [](Context& ctx, FeedbackPayload payload) {
        auto sent = submit_feedback(payload, default_feedback_options(ctx.shell.options().getenv));
        return sent ? ok_null() : err_text(sent.error());
      },
      arg<FeedbackPayload>("payload")));
  table.add(command("feedback_configured", Mode::Sync, kMainWindow, {}, [](Context& ctx) {
    return ok_json(!default_feedback_options(ctx.shell.options().getenv).url.empty());
  }));
}

}  // namespace shell
