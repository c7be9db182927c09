#include "logger/events.h"

#include <gtest/gtest.h>

#include "logger/testing.h"

namespace {

using nlohmann::json;

// The one line the body writes.
json one_line(const std::function<void()>& body) {
  logger::testing::LineCapture capture;
  body();
  auto lines = capture.json_lines();
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? json() : lines[0];
}

logger::ClickStart unlimited_run() {
  logger::ClickStart run;
  run.run_id = 3;
  run.interval_ms = 100;
  run.min_interval_ms = 20;
  run.button = "left";
  run.target_type = "screen_point";
  run.target_x = 500;
  run.target_y = 300;
  run.strategy_name = "fixed_interval";
  run.strategy_params = json{{"intervalMs", 100}};
  return run;
}

TEST(LogClickStart, UnlimitedRunWithoutGuardOrIntent) {
  json line = one_line([] { logger::log_click_start(unlimited_run()); });
  EXPECT_EQ(line["level"], "INFO");
  EXPECT_EQ(line["fields"].dump(),
            R"({"button":"left","event":"click_start","intent_id":null,"interval_ms":100,)"
            R"("message":"click loop started","min_interval_ms":20,"run_id":3,)"
            R"("strategy_name":"fixed_interval","strategy_params":{"intervalMs":100},)"
            R"("strategy_params_json":{"intervalMs":100},"target_type":"screen_point",)"
            R"("target_x":500,"target_y":300})");
}

TEST(LogClickStart, GuardIntentLimitAndTargetDetails) {
  logger::ClickStart run = unlimited_run();
  run.max_duration_ms = 60000;
  run.window_guard_json = R"({"ownerName":"Editor","pid":42})";
  run.intent_id = "fast_click";
  run.target_screen_device = "DP-1";
  run.target_scale_factor = 1.5f;
  run.target_hwnd = 77;
  json fields = one_line([&] { logger::log_click_start(run); })["fields"];
  json guard = {{"ownerName", "Editor"}, {"pid", 42}};
  EXPECT_EQ(fields["window_guard"], guard);
  EXPECT_EQ(fields["window_guard_json"], guard);
  EXPECT_EQ(fields["intent_id"], "fast_click");
  EXPECT_EQ(fields["max_duration_ms"], 60000);
  EXPECT_EQ(fields["target_screen_device"], "DP-1");
  EXPECT_EQ(fields["target_scale_factor"], 1.5);
  EXPECT_EQ(fields["target_hwnd"], 77);
}

TEST(LogClickStart, ParametersAndGuardThatAreTexts) {
  struct Case {
    json params;
    const char* guard;
    json params_field, params_json_field, guard_field;
  } cases[] = {
      // A text holding JSON is embedded as that JSON.
      {json(R"({"a":1})"), R"("{\"pid\":1}")", json{{"a", 1}}, json{{"a", 1}}, json{{"pid", 1}}},
      // A plain text: the display form keeps its quotes, the _json form is the text.
      {json("plain"), R"("quoted")", json("\"plain\""), json("plain"), json("\"quoted\"")},
      // Not JSON at all: kept as text.
      {json::array({1, 2}), "not json", json{1, 2}, json{1, 2}, json("not json")},
  };
  for (const Case& c : cases) {
    logger::ClickStart run = unlimited_run();
    run.strategy_params = c.params;
    run.window_guard_json = c.guard;
    json fields = one_line([&] { logger::log_click_start(run); })["fields"];
    EXPECT_EQ(fields["strategy_params"], c.params_field) << c.params;
    EXPECT_EQ(fields["strategy_params_json"], c.params_json_field) << c.params;
    EXPECT_EQ(fields["window_guard"], c.guard_field) << c.guard;
  }
}

TEST(LogClickStop, AbsentValuesAreLeftOut) {
  json line = one_line([] { logger::log_click_stop(std::nullopt, "user_stop", std::nullopt); });
  EXPECT_EQ(line["fields"], (json{{"event", "click_stop"},
                                  {"message", "click loop stopped"},
                                  {"stop_reason", "user_stop"}}));
  line = one_line([] { logger::log_click_stop(3, "max_duration", 5123); });
  EXPECT_EQ(line["fields"]["run_id"], 3);
  EXPECT_EQ(line["fields"]["elapsed_ms"], 5123);
}

TEST(LogEvents, WarningsOfWatchdogAndPanic) {
  json line = one_line([] { logger::log_watchdog_fired(4, 1000, std::nullopt); });
  EXPECT_EQ(line["level"], "WARN");
  EXPECT_EQ(line["fields"], (json{{"event", "watchdog_fired"},
                                  {"max_duration_ms", 1000},
                                  {"message", "watchdog fired"},
                                  {"run_id", 4}}));
  line = one_line([] { logger::log_panic_triggered(9); });
  EXPECT_EQ(line["level"], "WARN");
  EXPECT_EQ(
      line["fields"],
      (json{{"event", "panic_triggered"}, {"message", "panic hotkey triggered"}, {"run_id", 9}}));
  line = one_line([] { logger::log_panic_triggered_idle(); });
  EXPECT_EQ(line["level"], "WARN");
  EXPECT_EQ(line["fields"], (json{{"event", "panic_triggered_idle"},
                                  {"message", "panic hotkey triggered while idle"}}));
}

TEST(LogErrorEvent, OnlyTheGivenFields) {
  json line = one_line([] {
    logger::log_error_event("click_adapter", "posting the click failed", std::nullopt, std::nullopt,
                            std::nullopt, -5, 20);
  });
  EXPECT_EQ(line["level"], "ERROR");
  EXPECT_EQ(line["fields"], (json{{"category", "click_adapter"},
                                  {"event", "error"},
                                  {"message", "posting the click failed"},
                                  {"x", -5},
                                  {"y", 20}}));
}

TEST(LogErrorEvent, SourceChainBecomesAnArrayOfTexts) {
  std::vector<std::string> chain = {"outer \"quoted\"", "inner"};
  json line = one_line([&] {
    logger::log_error_event("strategy", "bad params", 2, "Error { kind: Bad }", chain, std::nullopt,
                            std::nullopt);
  });
  EXPECT_EQ(line["fields"]["source_chain"], (json{"outer \"quoted\"", "inner"}));
  EXPECT_EQ(line["fields"]["debug"], "Error { kind: Bad }");
  EXPECT_EQ(line["fields"]["run_id"], 2);
}

TEST(LogWindowGuardError, AlwaysCategoryWindowGuard) {
  json line = one_line([] { logger::log_window_guard_error("window not found", 5, "{}"); });
  EXPECT_EQ(line["level"], "ERROR");
  EXPECT_EQ(line["fields"], (json{{"category", "window_guard"},
                                  {"event", "error"},
                                  {"message", "window not found"},
                                  {"run_id", 5},
                                  {"window_guard", json::object()}}));
}

TEST(LogEvents, ProcessCaptureSeesOtherThreads) {
  logger::testing::LineCapture capture(logger::testing::LineCapture::Scope::Process);
  std::thread([] { logger::log_panic_triggered_idle(); }).join();
  EXPECT_EQ(capture.json_lines().size(), 1u);
}

}  // namespace
