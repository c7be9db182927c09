// Loading and saving a settings file that holds 20 template sets, and its parts in memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/config_file.h"
#include "json/json.h"
#include "support/temp_dir.h"

namespace {

using namespace pavro;
namespace fs = std::filesystem;

config::AppConfig settings_with_sets(int sets) {
  config::AppConfig c = config::AppConfig::defaults();
  c.preference.language = config::LanguagePref::EnUs;
  for (int s = 0; s < sets; ++s) {
    config::TemplateSet set;
    set.id = "set-" + std::to_string(s);
    config::WindowGuardSpec w;
    w.hwnd = 4000 + s;
    w.pid = 500 + s;
    w.exe = "Preview";
    w.title = "Document " + std::to_string(s) + " \xE2\x80\x94 edited";
    w.cache_hwnd = w.hwnd;
    w.cache_pid = w.pid;
    set.window_target = w;
    for (int v = 0; v < 3; ++v) {
      config::TemplateVariant variant;
      variant.template_ref = "tpl_" + std::to_string(s) + "_" + std::to_string(v) + ".png";
      variant.weight = 1.0f + 0.1f * v;
      variant.tags = std::vector<std::string>{"button", "ok"};
      config::TemplateTargetSpec spec;
      spec.match.threshold = 0.8 + 0.01 * v;
      spec.capture_rect = config::CaptureRect{10 * s, 20 * v, 120, 48};
      variant.target_spec = spec;
      set.variants.push_back(variant);
    }
    c.behavior.template_sets.push_back(set);
  }
  config::ModeState mode;
  mode.dynamic_track = config::ModeStateDynamicTrack{"set-0", "tpl_0_0.png"};
  c.behavior.mode_state = mode;
  return c;
}

struct Folder {
  testsupport::TempDir dir{"pavro-bench-config"};
  fs::path file = dir.path() / "config.json";
};

void BM_LoadConfig(benchmark::State& state) {
  Folder folder;
  auto settings = settings_with_sets(20);
  if (!config::save_config(folder.file, settings)) state.SkipWithError("save failed");
  for (auto _ : state) benchmark::DoNotOptimize(config::load_config(folder.file));
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(folder.file));
}
BENCHMARK(BM_LoadConfig)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Includes flushing the file to disk before it replaces the old one.
void BM_SaveConfig(benchmark::State& state) {
  Folder folder;
  auto settings = settings_with_sets(20);
  for (auto _ : state) {
    if (!config::save_config(folder.file, settings)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The read the "locate_target" tool does on every call.
void BM_LocateThresholdFromFile(benchmark::State& state) {
  Folder folder;
  if (!config::save_config(folder.file, settings_with_sets(20))) state.SkipWithError("save failed");
  for (auto _ : state)
    benchmark::DoNotOptimize(config::runtime_locate_threshold_from_config(folder.file));
}
BENCHMARK(BM_LocateThresholdFromFile)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ParseSettingsText(benchmark::State& state) {
  const std::string text = json::to_text(settings_with_sets(20), json::Style::Pretty);
  for (auto _ : state) benchmark::DoNotOptimize(json::from_text<config::AppConfig>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSettingsText)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_WriteSettingsText(benchmark::State& state) {
  auto settings = settings_with_sets(20);
  for (auto _ : state) benchmark::DoNotOptimize(json::to_text(settings, json::Style::Pretty));
}
BENCHMARK(BM_WriteSettingsText)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The set_config argument path: an already parsed value read as a partial record.
void BM_PartialBehaviorFromValue(benchmark::State& state) {
  auto settings = settings_with_sets(20);
  const auto value = nlohmann::json::parse(json::to_text(settings.behavior));
  for (auto _ : state)
    benchmark::DoNotOptimize(json::from_value<config::PartialBehaviorConfig>(value));
}
BENCHMARK(BM_PartialBehaviorFromValue)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
