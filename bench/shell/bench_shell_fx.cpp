// The capture overlay under a stream of click ripples: the real overlay window and page (GTK +
// WebKitGTK, the embedded front end), shown click-through as before a click run, receiving
// "click_fx" events sent through the application handle at a fixed rate, as the click loop
// sends them. Reports whether the page keeps up: events handed to the page and run by it,
// the most waiting at one time, and the time from sending to the page having run each one.
//
//   scripts/xvfb-session build/release/bench/shell/bench_shell_fx [--seconds N] [--rate N]
//
// Defaults: 10 s at 50 events/s (--seconds 60 for the full run).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/assets.h"
#include "framework/global_shortcuts.h"
#include "framework/gtk/gtk_app.h"
#include "framework/user_dirs.h"
#include "main/overlay.h"
#include "main/shell.h"
#include "platform/select.h"

std::span<const framework::EmbeddedAsset> pavro_ui_assets();

namespace {

using Clock = std::chrono::steady_clock;

class NoShortcuts final : public framework::GlobalShortcuts {
 public:
  framework::Result<void> register_shortcut(std::string_view, framework::ShortcutHandler) override {
    return {};
  }
  framework::Result<void> unregister_all() override { return {}; }
};

struct Options {
  double seconds = 10;
  double rate = 50;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    if (key == "--seconds") o.seconds = std::atof(argv[i + 1]);
    if (key == "--rate") o.rate = std::atof(argv[i + 1]);
  }
  if (o.seconds <= 0) o.seconds = 10;
  if (o.rate <= 0) o.rate = 50;
  return o;
}

double ms(std::uint64_t us) { return static_cast<double>(us) / 1000.0; }

// Sends the events at absolute deadlines, samples the backlog once a second, waits for the
// page to drain, prints the figures and ends the application.
void drive(framework::gtk::GtkApp& app, Options o) {
  // Let the page load and mount first.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto base = app.event_stats();
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.rate));
  const auto total = static_cast<long>(o.seconds * o.rate);
  const auto start = Clock::now();
  std::vector<std::uint64_t> pending_each_second;
  auto next_sample = start + std::chrono::seconds(1);
  for (long i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + period * i);
    framework::Json fx = framework::Json::object();
    fx["ts"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    fx["x"] = 100 + (i * 37) % 1700;
    fx["y"] = 100 + (i * 53) % 900;
    (void)app.emit("click_fx", fx);
    if (Clock::now() >= next_sample) {
      auto s = app.event_stats();
      pending_each_second.push_back(s.sent - s.done);
      next_sample += std::chrono::seconds(1);
    }
  }
  const auto sent_all = Clock::now();
  // The last events may still wait for the main thread to hand them over.
  auto handed = std::make_shared<std::promise<void>>();
  if (app.run_on_main_thread([handed] { handed->set_value(); })) {
    (void)handed->get_future().wait_for(std::chrono::seconds(10));
  }
  auto after = app.event_stats();
  const std::uint64_t pending_at_end = after.sent - after.done;
  // A page that kept up has nothing left within a few frames.
  while (after.done < after.sent && Clock::now() - sent_all < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    after = app.event_stats();
  }
  const double drain_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - sent_all).count();
  const double elapsed = std::chrono::duration<double>(sent_all - start).count();

  std::uint64_t sent = after.sent - base.sent, done = after.done - base.done;
  std::uint64_t worst_second = 0;
  for (auto p : pending_each_second) worst_second = std::max(worst_second, p);
  std::printf("click_fx to the overlay page: %ld events in %.1f s (%.1f/s asked, %.1f/s sent)\n",
              total, elapsed, o.rate, static_cast<double>(total) / elapsed);
  std::printf("  scripts handed to the page   %llu\n", static_cast<unsigned long long>(sent));
  std::printf("  run by the page              %llu (failed %llu)\n",
              static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(after.failed - base.failed));
  std::printf("  most waiting at once         %llu\n",
              static_cast<unsigned long long>(after.max_pending));
  std::printf("  waiting at the 1 s samples   max %llu\n",
              static_cast<unsigned long long>(worst_second));
  std::printf("  waiting when sending ended   %llu (drained in %.1f ms)\n",
              static_cast<unsigned long long>(pending_at_end), drain_ms);
  std::printf("  send to run latency          mean %.2f ms, max %.2f ms\n",
              done > 0
                  ? ms(after.total_latency_us - base.total_latency_us) / static_cast<double>(done)
                  : 0.0,
              ms(after.max_latency_us));
  std::fflush(stdout);
  app.exit(done == sent ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  auto selected = platform::select_platform();
  if (!selected) {
    std::fprintf(stderr, "bench_shell_fx: %s\n", selected.error().c_str());
    return 2;
  }
  std::shared_ptr<platform::Platform> platform(std::move(selected->platform));
  // Installed only while main runs: the X11 back end must go before the static destructors.
  platform::ScopedPlatform installed(platform);

  framework::gtk::GtkAppConfig config;
  config.assets = std::make_shared<framework::AssetTable>(pavro_ui_assets());
  std::string error;
  auto app = framework::gtk::make_gtk_app(std::move(config), framework::resolve_user_dirs(),
                                          std::make_shared<NoShortcuts>(), &argc, &argv, &error);
  if (!app) {
    std::fprintf(stderr, "bench_shell_fx: %s\n", error.c_str());
    return 2;
  }
  shell::Shell::Options shell_options;
  shell_options.platform = platform;
  shell::Shell shell(app, std::move(shell_options));
  std::thread driver;
  int status = app->run([&]() -> framework::Result<void> {
    if (auto overlay = shell::ensure_fx_overlay(shell); !overlay) {
      return std::unexpected(overlay.error());
    }
    shell::activate_fx_overlay_for_runtime(shell);
    driver = std::thread(drive, std::ref(*app), options);
    return {};
  });
  if (driver.joinable()) driver.join();
  return status;
}
