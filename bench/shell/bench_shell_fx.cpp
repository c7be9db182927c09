// Click ripples under a stream of clicks: the real ripple layer of the application (small
// click-through windows drawn by the process itself), asked for through the application handle
// at a fixed rate, as the click loop asks. Reports how many ripples were shown (clicks faster
// than about 15 a second are folded) and what the process spent on them, per second.
//
//   scripts/xvfb-session build/release/bench/shell/bench_shell_fx [--seconds N] [--rate N]
//
// Defaults: 10 s at 50 clicks/s (--seconds 60 for the full run).
#include <sys/resource.h>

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

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Asks for ripples at absolute deadlines along a sweep of the screen, lets the last ones fade,
// prints the figures and ends the application.
void drive(framework::gtk::GtkApp& app, Options o) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto base = app.ripple_stats();
  const double cpu0 = cpu_seconds();
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.rate));
  const auto total = static_cast<long>(o.seconds * o.rate);
  const auto start = Clock::now();
  for (long i = 0; i < total; ++i) {
    std::this_thread::sleep_until(start + period * i);
    app.click_ripple({static_cast<std::int32_t>(100 + (i * 7) % 1700),
                      static_cast<std::int32_t>(100 + (i * 3) % 900)});
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const double spent = cpu_seconds() - cpu0;
  const auto after = app.ripple_stats();
  const auto requested = after.requested - base.requested, shown = after.shown - base.shown;
  std::printf("click ripples: %ld asked for in %.1f s (%.1f/s)\n", total, elapsed,
              static_cast<double>(total) / elapsed);
  std::printf("  shown                        %llu (%.1f/s)\n",
              static_cast<unsigned long long>(shown), static_cast<double>(shown) / elapsed);
  std::printf("  asked for                    %llu\n", static_cast<unsigned long long>(requested));
  std::printf("  process CPU                  %.1f ms per second of clicking\n",
              spent * 1000.0 / elapsed);
  std::fflush(stdout);
  app.exit(0);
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
  std::thread driver;
  int status = app->run([&]() -> framework::Result<void> {
    driver = std::thread(drive, std::ref(*app), options);
    return {};
  });
  if (driver.joinable()) driver.join();
  return status;
}
