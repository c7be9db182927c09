// Cost of one structured log call on the caller's thread: filter, format the line, queue it.
// The background writer appends to a real file in a temporary folder; lines the writer could
// not keep up with are dropped and counted (a dropped line costs the caller less).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "logger/dispatch.h"
#include "logger/events.h"
#include "logger/logger.h"
#include "support/temp_dir.h"
#include "trace/trace.h"

namespace {

namespace fs = std::filesystem;

// A log set up in a fresh temporary folder for the calling thread.
class BenchLog {
 public:
  BenchLog() {
    auto handle = logger::init_logger_with_dir(dir_.path());
    if (!handle) std::abort();
    handle_.emplace(std::move(*handle));
    writer_ = handle_->guard.writer();
  }
  ~BenchLog() { handle_.reset(); }
  void report(benchmark::State& state) {
    writer_->flush();
    state.counters["dropped"] = static_cast<double>(writer_->dropped());
  }

 private:
  testsupport::TempDir dir_{"pavro-bench"};
  std::optional<logger::LoggerHandle> handle_;
  logger::LogWriter* writer_ = nullptr;
};

void BM_LogClickStop(benchmark::State& state) {
  BenchLog log;
  std::uint64_t elapsed = 0;
  for (auto _ : state) logger::log_click_stop(3, "user_stop", ++elapsed);
  log.report(state);
}
BENCHMARK(BM_LogClickStop)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LogEventSixFields(benchmark::State& state) {
  BenchLog log;
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    logger::log_event(logger::Level::Info, "pavro::bench", "click posted",
                      {logger::Field("event", "click_posted"), logger::Field("run_id", n),
                       logger::Field("x", 500), logger::Field("y", -20),
                       logger::Field("button", "left"), logger::Field("ok", true)});
  }
  log.report(state);
}
BENCHMARK(BM_LogEventSixFields)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LogClickStart(benchmark::State& state) {
  BenchLog log;
  logger::ClickStart run;
  run.run_id = 3;
  run.interval_ms = 100;
  run.min_interval_ms = 20;
  run.button = "left";
  run.target_type = "window_relative";
  run.target_x = 500;
  run.target_y = 300;
  run.window_guard_json = R"({"ownerName":"Editor","title":"notes.txt","pid":4242})";
  run.strategy_name = "fixed_interval";
  run.strategy_params = {{"intervalMs", 100}};
  for (auto _ : state) logger::log_click_start(run);
  log.report(state);
}
BENCHMARK(BM_LogClickStart)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TraceEvent(benchmark::State& state) {
  BenchLog log;
  for (auto _ : state) {
    trace::emit_trace_event("3f9a6c2e-1b7d-4e58-9a0c-5d2e8f4b6a13", 7, "runtime.step", 0, "S1",
                            {{"attempt", 2}, {"score", 0.91}, {"status", "ok"}});
  }
  log.report(state);
}
BENCHMARK(BM_TraceEvent)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FilteredOutDebug(benchmark::State& state) {
  BenchLog log;
  for (auto _ : state) {
    logger::log_event(logger::Level::Debug, "pavro::bench", "never written",
                      {logger::Field("x", 1)});
  }
  log.report(state);
}
BENCHMARK(BM_FilteredOutDebug)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
