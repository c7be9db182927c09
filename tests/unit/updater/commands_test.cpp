// The update commands end to end against a loopback HTTPS release server: events in order,
// the held download, the private package file, the opener and the delayed exit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "framework/fake/fake_app.h"
#include "https_server.h"
#include "minisign_fixture.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"
#include "trickle_server.h"
#include "updater/commands.h"
#include "updater/endpoints.h"
#include "updater/install.h"
#include "updater/log.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::fake::FakeApp;
using framework::fake::Op;

const std::string kQuery = "?platform=linux&arch=x86_64&channel=stable";
const std::string kPackagePath = "/p/pavro_1.4.0_amd64.deb";

std::vector<std::uint8_t> package_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Records when the application was asked to end, and with which code.
struct ExitRecorder {
  std::mutex m;
  std::condition_variable cv;
  std::optional<int> code;
  std::chrono::steady_clock::time_point when;

  std::function<void(int)> fn() {
    return [this](int c) {
      std::lock_guard lock(m);
      code = c;
      when = std::chrono::steady_clock::now();
      cv.notify_all();
    };
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [this] { return code.has_value(); });
  }
};

class UpdaterCommandsTest : public ::testing::Test {
 protected:
  explicit UpdaterCommandsTest(
      testing::HttpsServer::Mode mode = testing::HttpsServer::Mode::kBodies)
      : server(mode) {}

  void SetUp() override {
    ASSERT_TRUE(server.ok()) << "openssl could not make the test CA";
    app.set_version("1.3.0");
    fs::create_directories(*app.temp_dir());
    host.release.limits.ca_file = server.ca_file();
    host.release.limits.connect_timeout = 1000ms;
    host.release.limits.low_speed_time = 2s;
    host.release.retry_pause = 10ms;
    host.download.limits = host.release.limits;
    host.pubkey = signer.pubkey_text();
  }

  void start_server() {
    ASSERT_TRUE(server.start());
    host.release_base = server.url("/releases/latest");
  }

  // Serves a release 1.4.0 whose package is `package`, signed with `comment`.
  void serve_release(const std::vector<std::uint8_t>& package, std::string version = "1.4.0",
                     std::string comment = "file:pavro_1.4.0_amd64.deb\tversion:1.4.0") {
    server.put(kPackagePath,
               std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    publish(version, signer.signature_text(package, comment, true));
  }
  void publish(const std::string& version, const std::string& signature) {
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "fixes"},
        {"platforms",
         {{"linux-x86_64", {{"url", server.url(kPackagePath)}, {"signature", signature}}}}}};
    server.put("/releases/latest" + kQuery, nlohmann::json{{"code", 0}, {"data", manifest}}.dump());
  }

  // Statuses as they are, payloads as JSON text, progress records as "progress".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& call : app.emitted()) {
      if (call.event == "updater.status") {
        out.push_back(call.payload.get<std::string>());
      } else if (call.event == "updater.payload") {
        out.push_back(call.payload.contains("content_length") ? "progress" : call.payload.dump());
      }
    }
    // Progress records collapse into one entry: how many arrive depends on the transfer.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const auto& a, const auto& b) { return a == "progress" && a == b; }),
              out.end());
    return out;
  }
  std::vector<framework::Json> progress_records() const {
    std::vector<framework::Json> out;
    for (const auto& call : app.emitted())
      if (call.event == "updater.payload" && call.payload.contains("content_length"))
        out.push_back(call.payload);
    return out;
  }
  std::vector<fs::path> package_folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(*app.temp_dir()))
      if (e.path().filename().string().starts_with(kPackageFolderPrefix)) out.push_back(e.path());
    return out;
  }
  std::string log_text() const {
    const auto text = base::read_file(*app.app_log_dir() / kLogFileName);
    return text ? *text : std::string();
  }

  testing::HttpsServer server;
  testsupport::TempDir root{"pavro-updater-cmd"};
  FakeApp app{root.path()};
  platform::sim::SimPlatform sim;
  ExitRecorder exits;
  testing::Signer signer{7};
  UpdaterHost host{.app = app, .tools = sim.tools(), .exit_app = exits.fn(), .print_err = {}};
  UpdaterState state;
  WorkFacts idle;
};

const std::vector<std::string> kDownloadEvents = {"downloading",
                                                  R"({"downloaded_bytes":0,"progress":0})",
                                                  R"({"notes":"fixes","version":"1.4.0"})",
                                                  "progress",
                                                  "available",
                                                  R"({"downloaded_ready":true})"};

TEST_F(UpdaterCommandsTest, DownloadVerifiesAndHoldsThePackage) {
  const auto package = package_bytes(300'000);
  start_server();
  serve_release(package);
  ASSERT_TRUE(download_update(host, state)) << log_text();
  EXPECT_EQ(events(), kDownloadEvents);
  const auto held = state.peek_downloaded();
  ASSERT_TRUE(held);
  EXPECT_EQ(*held->bytes, package);
  EXPECT_EQ(held->version, "1.4.0");
  EXPECT_EQ(held->source_url, server.url(kPackagePath));
  ASSERT_TRUE(state.last_update());
  EXPECT_FALSE(state.downloading.active());
  // Nothing reaches the disk before an install.
  EXPECT_TRUE(package_folders().empty());
  // Sizes grow to the whole package; this server announces no length.
  const auto records = progress_records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["downloaded_bytes"], package.size());
  EXPECT_TRUE(records.back()["content_length"].is_null());
  EXPECT_TRUE(records.back()["progress"].is_null());
  // The log lines reach the update log.
  const std::string log = log_text();
  EXPECT_NE(log.find("[Updater] download_update using api endpoint: " +
                     server.url("/releases/latest") + kQuery + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("[Updater] download complete: bytes=300000 sha256="), std::string::npos);
}

TEST_F(UpdaterCommandsTest, RefusedPackagesAreNeitherHeldNorWritten) {
  const auto package = package_bytes(4096);
  struct Case {
    const char* what;
    std::string version;
    std::string signature;  // empty: a valid one for `comment`
    std::string comment;
    std::string code;
    std::vector<std::string> events;
  };
  const std::string error_sig = R"({"error_code":"UPDATER_INVALID_SIGNATURE"})";
  const std::vector<std::string> bad_signature = {"downloading",
                                                  R"({"downloaded_bytes":0,"progress":0})",
                                                  R"({"notes":"fixes","version":"1.4.0"})",
                                                  "progress",
                                                  "error",
                                                  error_sig};
  const testing::Signer stranger(7);
  start_server();
  for (const Case& c : {
           Case{"signed by another key", "1.4.0",
                stranger.signature_text(package, "file:pavro_1.4.0_amd64.deb\tversion:1.4.0", true),
                "", "UPDATER_INVALID_SIGNATURE", bad_signature},
           Case{"an older package's valid signature", "1.4.0", "",
                "file:pavro_1.2.0_amd64.deb\tversion:1.2.0", "UPDATER_INVALID_SIGNATURE",
                bad_signature},
           Case{"signature with a trailing line break", "1.4.0",
                signer.signature_text(package, "file:pavro_1.4.0_amd64.deb\tversion:1.4.0", false) +
                    "\n",
                "", "UPDATER_INVALID_SIGNATURE", bad_signature},
           Case{"the running version again",
                "1.3.0",
                "",
                "file:pavro_1.4.0_amd64.deb\tversion:1.3.0",
                "UPDATER_CHECK_FAILED",
                {"downloading", R"({"downloaded_bytes":0,"progress":0})", "error",
                 R"({"error_code":"UPDATER_CHECK_FAILED"})"}},
       }) {
    SCOPED_TRACE(c.what);
    app.clear_calls();
    state.clear_last_update();
    state.set_downloaded("1.3.5", {1, 2}, "https://127.0.0.1/old.deb");
    server.put(kPackagePath,
               std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    publish(c.version,
            c.signature.empty() ? signer.signature_text(package, c.comment, true) : c.signature);
    const auto r = download_update(host, state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error_code, c.code);
    EXPECT_EQ(events(), c.events);
    EXPECT_FALSE(state.peek_downloaded());  // the earlier one was dropped at the start
    EXPECT_FALSE(state.downloading.active());
    EXPECT_TRUE(package_folders().empty());
  }
}

TEST_F(UpdaterCommandsTest, DownloadRefusalsAndMissingKey) {
  start_server();
  // A download already runs: refused, its flag and held package untouched.
  state.set_downloaded("1.4.0", {1}, "https://127.0.0.1/p.deb");
  ASSERT_TRUE(state.downloading.try_claim());
  auto r = download_update(host, state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_DOWNLOAD_FAILED");
  EXPECT_EQ(events(),
            (std::vector<std::string>{"error", R"({"error_code":"UPDATER_DOWNLOAD_FAILED"})"}));
  EXPECT_TRUE(state.downloading.active());
  EXPECT_TRUE(state.peek_downloaded());
  state.downloading.release();

  // No public key: the package is fetched but never accepted.
  serve_release(package_bytes(100));
  host.pubkey.reset();
  app.clear_calls();
  r = download_update(host, state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_CHECK_FAILED");
  EXPECT_EQ(events().back(), R"({"error_code":"UPDATER_CHECK_FAILED"})");
  EXPECT_FALSE(state.peek_downloaded());
}

TEST_F(UpdaterCommandsTest, InstallWritesAPrivateFileHandsItToTheOpenerAndExits) {
  const auto package = package_bytes(10'000);
  state.set_downloaded("1.4.0", package, "https://127.0.0.1/p/evil/../../name.sh?x=1");
  ASSERT_TRUE(download_and_install(host, state, idle));
  const auto done_at = std::chrono::steady_clock::now();
  EXPECT_EQ(events(), (std::vector<std::string>{"installing", R"({"progress":100})", "done"}));
  EXPECT_FALSE(state.peek_downloaded());
  EXPECT_FALSE(state.installing.active());

  // The opener got the one private file, to open a second after the application has ended.
  const auto calls = sim.tool_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "open");
  ASSERT_EQ(calls[0].args.size(), 1u);
  const fs::path file = calls[0].args[0];
  EXPECT_TRUE(calls[0].delay_or_limit == 1s);
  EXPECT_EQ(file.filename(), kPackageFileName);  // never a name taken from the URL
  EXPECT_EQ(file.parent_path().parent_path(), *app.temp_dir());
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  const auto written = base::read_file(file);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), package.size());
  EXPECT_EQ(std::memcmp(written->data(), package.data(), package.size()), 0);

  // Exit code 0, about 300 ms after "done".
  ASSERT_TRUE(exits.wait(5s));
  EXPECT_EQ(exits.code, 0);
  EXPECT_TRUE(exits.when - done_at >= 250ms);
}

TEST_F(UpdaterCommandsTest, InstallWithoutAHeldPackageDownloadsFirst) {
  start_server();
  serve_release(package_bytes(50'000));
  ASSERT_TRUE(download_and_install(host, state, idle)) << log_text();
  std::vector<std::string> expected = {"downloading", R"({"downloaded_bytes":0,"progress":0})"};
  expected.insert(expected.end(), kDownloadEvents.begin(), kDownloadEvents.end());
  expected.insert(expected.end(), {"installing", R"({"progress":100})", "done"});
  EXPECT_EQ(events(), expected);
  ASSERT_EQ(sim.tool_calls().size(), 1u);
  EXPECT_TRUE(exits.wait(5s));
}

TEST_F(UpdaterCommandsTest, InstallIsRefusedWhileOtherWorkRuns) {
  state.set_downloaded("1.4.0", {1, 2, 3}, "https://127.0.0.1/p.deb");
  bool runtime = false, click = false, recorder = false;
  const WorkFacts facts{[&] { return runtime; }, [&] { return click; }, [&] { return recorder; }};
  for (bool* busy : {&runtime, &click, &recorder}) {
    runtime = click = recorder = false;
    *busy = true;
    app.clear_calls();
    const auto r = download_and_install(host, state, facts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error_code, "UPDATER_BLOCKED_BY_RUNTIME");
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "error", R"({"error_code":"UPDATER_BLOCKED_BY_RUNTIME"})"}));
  }
  // Without a held package it is refused the same way, and nothing is downloaded.
  state.clear_downloaded();
  const auto r = download_and_install(host, state, facts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_BLOCKED_BY_RUNTIME");
  EXPECT_TRUE(sim.tool_calls().empty());
  EXPECT_FALSE(state.installing.active());

  // An install already running: refused, its flag left with it.
  state.set_downloaded("1.4.0", {1, 2, 3}, "https://127.0.0.1/p.deb");
  ASSERT_TRUE(state.installing.try_claim());
  app.clear_calls();
  const auto busy = download_and_install(host, state, idle);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().error_code, "UPDATER_INSTALL_FAILED");
  EXPECT_EQ(events(),
            (std::vector<std::string>{"error", R"({"error_code":"UPDATER_INSTALL_FAILED"})"}));
  EXPECT_TRUE(state.installing.active());
  EXPECT_FALSE(exits.wait(400ms));
}

TEST_F(UpdaterCommandsTest, AFailedInstallKeepsThePackageForTheNextTry) {
  state.set_downloaded("1.4.0", {1, 2, 3}, "https://127.0.0.1/p.deb");
  const std::vector<std::string> failed = {"installing", R"({"progress":100})", "error",
                                           R"({"error_code":"UPDATER_INSTALL_FAILED"})"};
  // No folder can be made in the temporary directory (a file stands at its name).
  fs::remove(*app.temp_dir());
  testsupport::write_file(*app.temp_dir(), "not a folder");
  auto r = download_and_install(host, state, idle);
  fs::remove(*app.temp_dir());
  fs::create_directories(*app.temp_dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_INSTALL_FAILED");
  EXPECT_EQ(events(), failed);
  EXPECT_TRUE(state.peek_downloaded());

  // The opener cannot be started.
  app.clear_calls();
  sim.fail_call(platform::sim::Call::open, 1, 1, "no opener");
  r = download_and_install(host, state, idle);
  ASSERT_FALSE(r);
  EXPECT_EQ(events(), failed);
  EXPECT_TRUE(state.peek_downloaded());

  // Then it works, without a download (no server runs).
  app.clear_calls();
  ASSERT_TRUE(download_and_install(host, state, idle));
  EXPECT_EQ(events().back(), "done");
  EXPECT_TRUE(exits.wait(5s));
  EXPECT_FALSE(state.installing.active());
}

TEST(UpdaterExit, StateThatGoesAwayFirstCutsTheDelayShortWithoutExiting) {
  testsupport::TempDir root("pavro-updater-exit");
  FakeApp app(root.path());
  platform::sim::SimPlatform sim;
  ExitRecorder exits;
  {
    UpdaterHost host{.app = app, .tools = sim.tools(), .exit_app = exits.fn(), .print_err = {}};
    host.exit_delay = std::chrono::hours(1);
    UpdaterState state;
    schedule_app_exit_for_update(host, state);
    schedule_app_exit_for_update(host, state);  // the exit already scheduled stays the only one
  }  // waits for the timer, which would otherwise sleep for the hour
  EXPECT_FALSE(exits.code.has_value());
}

TEST_F(UpdaterCommandsTest, AStalledServerFailsTheCheckAndFreesTheClaim) {
  testing::SilentListener silent;
  host.release_base = "https://127.0.0.1:" + std::to_string(silent.port()) + "/releases/latest";
  const auto r = check_update(host, state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_CHECK_FAILED");
  EXPECT_EQ(events(), (std::vector<std::string>{"checking", "error",
                                                R"({"error_code":"UPDATER_CHECK_FAILED"})"}));
  EXPECT_FALSE(state.checking.active());
  // A check can run again.
  start_server();
  serve_release(package_bytes(10));
  app.clear_calls();
  const auto again = check_update(host, state);
  ASSERT_TRUE(again);
  EXPECT_EQ(to_json(*again).dump(), R"({"available":true,"notes":"fixes","version":"1.4.0"})");
}

TEST_F(UpdaterCommandsTest, ABuildWithoutAReleaseEndpointAsksNoServerAndSendsNothing) {
  host.release_base.clear();
  state.set_last_update({"1.4.0", std::nullopt, "https://127.0.0.1:1/p.deb", "c2ln"});
  const auto checked = check_update(host, state);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().error_code, "UPDATER_NOT_CONFIGURED");
  const auto downloaded = download_update(host, state);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().error_code, "UPDATER_NOT_CONFIGURED");
  const auto installed = download_and_install(host, state, idle);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().error_code, "UPDATER_NOT_CONFIGURED");
  // No "error" for the page to show, no request, no flag left claimed.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log_text().find("api request"), std::string::npos);
  EXPECT_FALSE(state.checking.active() || state.downloading.active() || state.installing.active());
}

TEST_F(UpdaterCommandsTest, AFailedDownloadForgetsItsReleaseSoTheNextOneAsksAgain) {
  const auto package = package_bytes(4096);
  const std::string comment = "file:pavro_1.4.0_amd64.deb\tversion:1.4.0";
  const testing::Signer stranger(8);
  start_server();
  server.put(kPackagePath,
             std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
  publish("1.4.0", stranger.signature_text(package, comment, true));
  ASSERT_TRUE(check_update(host, state));
  const auto bad = download_update(host, state);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().error_code, "UPDATER_INVALID_SIGNATURE");
  EXPECT_FALSE(state.last_update());

  // The server now offers a correctly signed release under the same URL.
  publish("1.4.0", signer.signature_text(package, comment, true));
  ASSERT_TRUE(download_update(host, state)) << log_text();
  ASSERT_TRUE(state.peek_downloaded());

  // A package that cannot be fetched is forgotten too.
  server.stop();
  state.clear_downloaded();
  ASSERT_FALSE(download_update(host, state));
  EXPECT_FALSE(state.last_update());
}

TEST_F(UpdaterCommandsTest, AServerThatTricklesItsAnswerCannotHoldACheckBeyondItsTimeLimit) {
  // The default limits: a whole check, attempts and pauses included, has a time limit, and an
  // answer slower than a few bytes a second is given up.
  const ReleaseClientOptions defaults;
  EXPECT_LE(defaults.time_limit, 60s);
  EXPECT_GE(defaults.limits.low_speed_bytes, 16);

  // 2.5 bytes a second: fast enough for a low-speed limit of 1 byte/s, far too slow ever to
  // finish.
  testing::TrickleServer trickle(server.cert_file(), server.key_file(), 400ms);
  ASSERT_TRUE(trickle.ok());
  host.release.limits.low_speed_bytes = 1;
  host.release_base = trickle.url("/releases/latest");
  host.release.time_limit = 3s;
  const auto started = std::chrono::steady_clock::now();
  const auto r = check_update(host, state);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_CHECK_FAILED");
  EXPECT_LT(took, 60s);  // generous: without a limit it would never end
  EXPECT_NE(log_text().find("Operation timed out"), std::string::npos) << log_text();
  EXPECT_FALSE(state.checking.active());
}

class RawServerCommandsTest : public UpdaterCommandsTest {
 protected:
  RawServerCommandsTest() : UpdaterCommandsTest(testing::HttpsServer::Mode::kRawAnswers) {}
};

TEST_F(RawServerCommandsTest, ProgressCarriesTheAnnouncedLengthAndBadStatusesAreReported) {
  const auto package = package_bytes(2'000'000);
  const std::string sig =
      signer.signature_text(package, "file:pavro_1.4.0_amd64.deb\tversion:1.4.0", false);
  nlohmann::json manifest = {
      {"version", "1.4.0"}, {"url", server.url(kPackagePath)}, {"signature", sig}};
  // The ports are known only once the server runs: it is started first, the files follow.
  start_server();
  manifest["url"] = server.url(kPackagePath);
  server.put_response("/releases/latest" + kQuery, "200 OK", {"Content-Type: application/json"},
                      manifest.dump());
  server.put_response(
      kPackagePath, "200 OK", {"Content-Length: " + std::to_string(package.size())},
      std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
  ASSERT_TRUE(download_update(host, state)) << log_text();
  const auto records = progress_records();
  ASSERT_FALSE(records.empty());
  for (const auto& rec : records) EXPECT_EQ(rec["content_length"], package.size());
  EXPECT_EQ(records.back()["downloaded_bytes"], package.size());
  EXPECT_EQ(records.back()["progress"], 100.0);

  server.put_response(kPackagePath, "404 Not Found", {"Content-Length: 0"}, "");
  app.clear_calls();
  const auto r = download_update(host, state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_DOWNLOAD_FAILED");
  EXPECT_EQ(events().back(), R"({"error_code":"UPDATER_DOWNLOAD_FAILED"})");
}

TEST_F(RawServerCommandsTest, RedirectsStayOnTheSameHostOverHttps) {
  start_server();
  const std::string port = std::to_string(server.port());
  server.put_response("/same", "302 Found",
                      {"Location: https://127.0.0.1:" + port + "/target", "Content-Length: 0"}, "");
  server.put_response("/target", "200 OK", {"Content-Length: 2"}, "ok");
  server.put_response("/other-host", "302 Found",
                      {"Location: https://localhost:" + port + "/target", "Content-Length: 0"}, "");
  server.put_response("/plain", "302 Found",
                      {"Location: http://127.0.0.1:" + port + "/target", "Content-Length: 0"}, "");
  server.put_response("/loop", "302 Found", {"Location: /loop", "Content-Length: 0"}, "");
  HttpResponse out;
  ASSERT_FALSE(http_get(server.url("/same"), {}, host.release.limits, out));
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(std::string(out.body.begin(), out.body.end()), "ok");
  for (const char* target : {"/other-host", "/plain", "/loop"}) {
    const auto error = http_get(server.url(target), {}, host.release.limits, out);
    ASSERT_TRUE(error) << target;
    EXPECT_EQ(error->kind, HttpFailure::kSend) << target;
  }
}

TEST(UpdaterLog, PrivateAndBounded) {
  testsupport::TempDir root("pavro-updater-log");
  const fs::path dir = root.path() / "state" / "logs";
  append_log_line(dir, "[Updater] one", 64);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / kLogFileName), 0600u);
  EXPECT_EQ(*base::read_file(dir / kLogFileName), "[Updater] one\n");
  for (int i = 0; i < 50; ++i) append_log_line(dir, "[Updater] line " + std::to_string(i), 64);
  EXPECT_LE(fs::file_size(dir / kLogFileName), 64u);
  EXPECT_LE(fs::file_size(dir / kOldLogFileName), 64u);
  EXPECT_TRUE(base::read_file(dir / kLogFileName)->ends_with("[Updater] line 49\n"));

  // A planted link is neither followed nor replaced.
  const fs::path elsewhere = root.path() / "elsewhere";
  testsupport::write_file(elsewhere, "keep");
  fs::remove(dir / kLogFileName);
  fs::create_symlink(elsewhere, dir / kLogFileName);
  append_log_line(dir, "[Updater] two");
  EXPECT_EQ(*base::read_file(elsewhere), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / kLogFileName));
}

TEST(UpdaterLog, WithoutALogFolderTheCommandsStillAnswer) {
  testsupport::TempDir root("pavro-updater-nolog");
  FakeApp app(root.path());
  app.fail(Op::AppLogDir, "no log folder");
  platform::sim::SimPlatform sim;
  UpdaterHost host{.app = app, .tools = sim.tools(), .exit_app = {}, .print_err = {}};
  UpdaterState state;
  host.release_base = "https://127.0.0.1:1/releases/latest";  // nothing listens there
  host.release.retry_pause = 1ms;
  const auto r = check_update(host, state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error_code, "UPDATER_CHECK_FAILED");
}

}  // namespace
}  // namespace updater
