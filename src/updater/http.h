#pragma once
// HTTPS requests (libcurl) of the updater and the feedback form: certificates verified, HTTPS
// only, redirects only to the same host and at most 10, connect, low-speed and total time
// limits, a body size ceiling.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` is abandoned.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  // The whole request, answer included; none when zero.
  std::chrono::milliseconds total_timeout{0};
  std::size_t max_body_bytes = 1 << 20;
  // Extra trust anchors (PEM file); the system's authorities when empty.
  std::string ca_file;
};

// Called after each received piece: bytes so far and the announced length, if any; and again
// with the same figures while the answer's body waits for more (about once a second).
using ProgressFn =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> content_length)>;

// Receives the body of the answer that ends the request piece by piece, in place of
// HttpResponse::body, with the length the answer announced; answering false ends the
// transfer as a failed read. The bodies of redirect answers are never passed on.
using BodySink = std::function<bool(std::span<const std::uint8_t> piece,
                                    std::optional<std::uint64_t> content_length)>;

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

enum class HttpFailure {
  kSend,  // no answer: connection, TLS, time limit, refused redirect, bad URL
  kRead,  // the answer's body broke off or grew beyond the ceiling
};

struct HttpError {
  HttpFailure kind;
  std::string message;
  bool timed_out = false;  // a time limit ended the request
};

// One GET; the body is read whole (or handed to `sink`). Redirect answers are followed here,
// each checked; their own bodies are skipped. Blocks the calling (worker) thread for the transfer
// only.
std::optional<HttpError> http_get(const std::string& url, const std::vector<std::string>& headers,
                                  const HttpLimits& limits, HttpResponse& out,
                                  const ProgressFn& progress = {}, const BodySink& sink = {});

// One POST of `body` with these headers (the caller names its Content-Type). Redirects are
// not followed: a 3xx status is the answer. The answer's body is read up to the ceiling.
std::optional<HttpError> http_post(const std::string& url, const std::vector<std::string>& headers,
                                   std::string_view body, const HttpLimits& limits,
                                   HttpResponse& out);

// Test builds only (PAVRO_TEST_HOOKS): `<prefix>_URL` and `<prefix>_CA_FILE` read through
// `getenv` point a service at a loopback test server and its authority. Any other build
// leaves `url` and `limits` as they are.
void apply_test_service_overrides(
    std::string_view prefix, const std::function<std::optional<std::string>(const char*)>& getenv,
    std::string& url, HttpLimits& limits);

}  // namespace updater
