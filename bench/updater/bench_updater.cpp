// Update download and verification of a 50 MB package from a loopback HTTPS server (openssl
// s_server with a test CA, the package served with its Content-Length), beside curl fetching
// the same file from the same server; the peak resident memory of one download and verify;
// the spacing of progress reports.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "unit/updater/https_server.h"
#include "unit/updater/minisign_fixture.h"
#include "updater/download.h"
#include "updater/signature.h"

extern char** environ;

namespace {

using updater::testing::HttpsServer;
constexpr std::size_t kPackageBytes = 50u << 20;
const std::string kTarget = "/p/pavro_1.4.0_amd64.deb";

struct Fixture {
  HttpsServer server{HttpsServer::Mode::kRawAnswers};
  updater::testing::Signer signer{1};
  std::string signature;
  std::string pubkey;
  updater::DownloadOptions options;
  bool ready = false;

  Fixture() {
    std::vector<std::uint8_t> package(kPackageBytes);
    for (std::size_t i = 0; i < package.size(); ++i)
      package[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    signature = signer.signature_text(package, "file:pavro_1.4.0_amd64.deb\tversion:1.4.0", true);
    pubkey = signer.pubkey_text();
    server.put_response(
        kTarget, "200 OK",
        {"Content-Type: application/octet-stream",
         "Content-Length: " + std::to_string(package.size())},
        std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    options.limits.ca_file = server.ca_file();
    options.max_package_bytes = 64u << 20;
    ready = server.ok() && server.start();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Reads one "Name:   N kB" line of /proc/self/status, in bytes.
std::uint64_t status_bytes(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    std::uint64_t kb = 0;
    if (key == name + ":" && in >> kb) return kb * 1024;
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// One download and verify; the spacing of its progress reports goes to `spacing_ms`, without
// the last one: the report at the end of the body may follow the previous one sooner.
bool download_and_verify(std::vector<double>* spacing_ms) {
  auto& f = fixture();
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last;
  const auto bytes = updater::download_package(
      f.server.url(kTarget), f.options,
      [&](const updater::DownloadProgress&) {
        const auto now = Clock::now();
        if (last && spacing_ms)
          spacing_ms->push_back(std::chrono::duration<double, std::milli>(now - *last).count());
        last = now;
      },
      [](const std::string&) {});
  if (spacing_ms && !spacing_ms->empty()) spacing_ms->pop_back();
  if (!bytes || bytes->bytes.size() != kPackageBytes) return false;
  return updater::verify_signature_bytes(
             bytes->bytes, f.signature, f.pubkey, {"1.4.0", "pavro_1.4.0_amd64.deb"},
             [](const std::string&) {}, &bytes->digests)
      .has_value();
}

void BM_PavroDownloadAndVerify(benchmark::State& state) {
  if (!fixture().ready) return state.SkipWithError("no loopback HTTPS server");
  std::vector<double> spacing;
  for (auto _ : state) {
    if (!download_and_verify(&spacing)) return state.SkipWithError("download or verify failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
  if (!spacing.empty()) {
    state.counters["progress_reports"] =
        static_cast<double>(spacing.size() + 2 * state.iterations()) /
        static_cast<double>(state.iterations());
    state.counters["min_report_spacing_ms"] = *std::min_element(spacing.begin(), spacing.end());
  }
}
BENCHMARK(BM_PavroDownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_PavroDownloadOnly(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("no loopback HTTPS server");
  for (auto _ : state) {
    auto bytes =
        updater::download_package(f.server.url(kTarget), f.options, {}, [](const std::string&) {});
    if (!bytes) return state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_PavroDownloadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CurlDownload(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("no loopback HTTPS server");
  const std::string url = f.server.url(kTarget);
  const std::string ca = f.server.ca_file();
  std::vector<std::string> args = {"curl", "-sS", "--fail", "--cacert", ca, "-o", "/dev/null", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
      return state.SkipWithError("curl cannot be started");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Peak resident memory of one download and verify above what the process held before it.
void BM_PeakMemory(benchmark::State& state) {
  if (!fixture().ready) return state.SkipWithError("no loopback HTTPS server");
  double over = 0;
  for (auto _ : state) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak to the current size
    const std::uint64_t before = status_bytes("VmRSS");
    if (!download_and_verify(nullptr)) return state.SkipWithError("download or verify failed");
    over = static_cast<double>(status_bytes("VmHWM") - before);
  }
  state.counters["package_MiB"] = static_cast<double>(kPackageBytes) / (1 << 20);
  state.counters["peak_over_start_MiB"] = over / (1 << 20);
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
