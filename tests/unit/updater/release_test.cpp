#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "https_server.h"
#include "updater/check.h"
#include "updater/download.h"
#include "updater/endpoints.h"
#include "updater/release.h"

namespace updater {
namespace {

using namespace std::chrono_literals;

class ReleaseClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << "openssl could not make the test CA";
    options.limits.ca_file = server.ca_file();
    options.limits.connect_timeout = 1000ms;
    options.limits.low_speed_time = 2s;
  }
  std::expected<ResolvedRelease, UpdaterError> resolve(const std::string& endpoint) {
    return resolve_release_from_api(endpoint, options,
                                    [this](const std::string& l) { lines.push_back(l); });
  }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.starts_with(prefix);
    return n;
  }

  testing::HttpsServer server;
  ReleaseClientOptions options;
  std::vector<std::string> lines;
};

const std::string kTarget = "/releases/latest?platform=linux&arch=x64&channel=stable";

TEST_F(ReleaseClientTest, ResolvesThePackageOfThisPlatformOverVerifiedHttps) {
  server.put(kTarget, R"({"code":0,"data":{"version":"v1.4.0","notes":"fixes","platforms":{
      "linux-x86_64":{"url":"https://127.0.0.1/p/pavro_1.4.0_amd64.deb","signature":"c2ln"},
      "linux-aarch64":{"url":"https://127.0.0.1/p/arm.deb","signature":"c2ln"}}}})");
  ASSERT_TRUE(server.start());
  const auto r = resolve(server.url(kTarget));
  ASSERT_TRUE(r) << (lines.empty() ? "" : lines.back());
  EXPECT_EQ(r->version, "v1.4.0");
  EXPECT_EQ(r->notes, "fixes");
  EXPECT_EQ(r->url, "https://127.0.0.1/p/pavro_1.4.0_amd64.deb");
  EXPECT_EQ(lines.front(),
            "[Updater] check_update api request (attempt 1/3): " + server.url(kTarget));
  EXPECT_EQ(count("[Updater] release resolved: version=v1.4.0 "
                  "url=https://127.0.0.1/p/pavro_1.4.0_amd64.deb "
                  "signature_b64_len=4"),
            1u);
}

TEST_F(ReleaseClientTest, UntrustedCertificateIsASendFailure) {
  server.put(kTarget, R"({"version":"1.0.0","url":"u","signature":"s"})");
  ASSERT_TRUE(server.start());
  options.limits.ca_file = "/nonexistent-ca.pem";  // neither the test CA nor a system authority
  options.retry_pause = 10ms;
  EXPECT_FALSE(resolve(server.url(kTarget)));
  EXPECT_EQ(count("[Updater] check_update api request failed: "), 3u);
}

TEST_F(ReleaseClientTest, SendFailuresAreTriedThreeTimes600msApart) {
  const std::string endpoint = server.url(kTarget);  // nothing listens yet
  const auto started = std::chrono::steady_clock::now();
  const auto r = resolve(endpoint);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_CHECK_FAILED");
  EXPECT_EQ(count("[Updater] check_update api request failed: "), 3u);
  EXPECT_EQ(count("[Updater] check_update api retry scheduled: next_attempt=2 after=600ms"), 1u);
  EXPECT_EQ(count("[Updater] check_update api retry scheduled: next_attempt=3 after=600ms"), 1u);
  EXPECT_GE(elapsed, 1200ms);
}

TEST_F(ReleaseClientTest, AnswerFailuresAreNotRetried) {
  server.put(kTarget, "not json");
  ASSERT_TRUE(server.start());
  EXPECT_FALSE(resolve(server.url(kTarget)));
  EXPECT_EQ(count("[Updater] check_update api request (attempt"), 1u);
  EXPECT_EQ(count("[Updater] check_update api json parse failed: "), 1u);
}

TEST_F(ReleaseClientTest, StalledServerTimesOutAsARetryableFailure) {
  testing::SilentListener silent;
  options.retry_pause = 10ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(resolve("https://127.0.0.1:" + std::to_string(silent.port()) + kTarget));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(count("[Updater] check_update api request failed: "), 3u);
}

TEST_F(ReleaseClientTest, OversizedAnswerIsRefused) {
  server.put(kTarget,
             R"({"version":"1.0.0","notes":")" + std::string(kMaxManifestBytes, 'x') + "\"}");
  ASSERT_TRUE(server.start());
  options.retry_pause = 10ms;
  EXPECT_FALSE(resolve(server.url(kTarget)));
  EXPECT_EQ(count("[Updater] check_update api read body failed: "), 3u);
}

TEST_F(ReleaseClientTest, PlainHttpAndMalformedEndpointsAreNeverSent) {
  options.retry_pause = 10ms;
  for (const std::string& endpoint :
       {std::string("http://127.0.0.1:1/releases/latest"), std::string("not a url")}) {
    lines.clear();
    EXPECT_FALSE(resolve(endpoint));
    EXPECT_EQ(count("[Updater] check_update api request failed: "), 3u) << endpoint;
  }
}

TEST_F(ReleaseClientTest, DownloadsThePackageWholeAndReportsItsEnd) {
  const std::string package(3 << 20, 'p');
  server.put("/p/pavro_1.4.0_amd64.deb", package);
  ASSERT_TRUE(server.start());
  DownloadOptions d;
  d.limits = options.limits;
  std::vector<DownloadProgress> reports;
  const auto bytes = download_package(
      server.url("/p/pavro_1.4.0_amd64.deb"), d,
      [&](const DownloadProgress& p) { reports.push_back(p); },
      [this](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->bytes.size(), package.size());
  // The digests computed while the body arrived are those of the whole package.
  EXPECT_EQ(bytes->digests.sha256_hex,
            sha256_hex({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()}));
  ASSERT_FALSE(reports.empty());
  // This server announces no length: sizes only, no percentage, and the last report is the whole
  // body.
  EXPECT_EQ(reports.back().downloaded_bytes, package.size());
  EXPECT_FALSE(reports.back().content_length);
  EXPECT_FALSE(reports.back().progress);
  for (std::size_t i = 1; i < reports.size(); ++i)
    EXPECT_GT(reports[i].downloaded_bytes, reports[i - 1].downloaded_bytes);

  d.max_package_bytes = 1 << 20;  // larger than the ceiling: refused
  const auto refused =
      download_package(server.url("/p/pavro_1.4.0_amd64.deb"), d, {}, [](const std::string&) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.error_code, "UPDATER_DOWNLOAD_FAILED");
}

struct Events {
  std::vector<std::string> seen;  // statuses as-is, payloads as JSON text
  Reporter reporter() {
    return {[this](std::string_view s) { seen.emplace_back(s); },
            [this](const nlohmann::json& p) { seen.push_back(p.dump()); },
            [](const std::string&) {}};
  }
};

TEST_F(ReleaseClientTest, CheckRecordsANewerReleaseAndReportsInOrder) {
  server.put(
      kTarget,
      R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"https://h/p.deb","signature":"s"}}})");
  ASSERT_TRUE(server.start());
  UpdaterState state;
  state.set_downloaded("1.3.0", {1}, "https://h/old.deb");
  struct Case {
    const char* running;
    bool available;
    std::vector<std::string> events;
  };
  for (const Case& c :
       {Case{"1.3.9", true, {"checking", "available", R"({"notes":null,"version":"1.4.0"})"}},
        Case{"1.4.0", false, {"checking", "done"}},
        Case{"not-a-version",
             false,
             {"checking", "error", R"({"error_code":"UPDATER_CHECK_FAILED"})"}}}) {
    Events e;
    const auto r = check_update(state, server.url(kTarget), c.running, options, e.reporter());
    EXPECT_EQ(e.seen, c.events) << c.running;
    EXPECT_FALSE(state.checking.active());
    EXPECT_FALSE(state.peek_downloaded());
    if (c.available) {
      ASSERT_TRUE(r);
      EXPECT_EQ(to_json(*r).dump(), R"({"available":true,"notes":null,"version":"1.4.0"})");
      ASSERT_TRUE(state.last_update());
      EXPECT_EQ(state.last_update()->url, "https://h/p.deb");
    } else if (r) {
      EXPECT_FALSE(r->available);
      EXPECT_FALSE(state.last_update());
    }
  }
}

TEST(CheckUpdate, ASecondCheckWhileOneRunsIsRefused) {
  UpdaterState state;
  ASSERT_TRUE(state.checking.try_claim());
  Events e;
  const auto r = check_update(state, "https://127.0.0.1:1/", "1.0.0", {}, e.reporter());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_CHECK_FAILED");
  EXPECT_EQ(e.seen,
            (std::vector<std::string>{"error", R"({"error_code":"UPDATER_CHECK_FAILED"})"}));
  EXPECT_TRUE(state.checking.active());  // still held by the running check
}

TEST(ProgressPercent, CappedAndNoneWithoutALength) {
  EXPECT_EQ(progress_percent(50, 200), 25.0);
  EXPECT_EQ(progress_percent(300, 200), 100.0);
  EXPECT_FALSE(progress_percent(10, 0));
  EXPECT_FALSE(progress_percent(10, std::nullopt));
}

}  // namespace
}  // namespace updater
