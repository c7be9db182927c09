#include "trace/trace.h"

#include <gtest/gtest.h>

#include <regex>

#include "framework/fake/fake_app.h"
#include "logger/testing.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

constexpr const char* kSession = "3f9a6c2e-1b7d-4e58-9a0c-5d2e8f4b6a13";

TEST(BuildTraceEvent, KeepsValuesAndSerialisesInDeclaredOrder) {
  trace::TraceEvent event =
      trace::build_trace_event("2025-03-07T08:15:30.511987+00:00", 7, kSession, "agent.step_end",
                               "S1", json{{"status", "ok"}}, "info");
  EXPECT_EQ(trace::trace_event_json(event).dump(),
            R"({"ts":"2025-03-07T08:15:30.511987+00:00","run_id":7,)"
            R"("session_id":"3f9a6c2e-1b7d-4e58-9a0c-5d2e8f4b6a13","event":"agent.step_end",)"
            R"("step_id":"S1","payload":{"status":"ok"},"severity":"info"})");

  // No wrapping of a payload that is not an object; no step is null.
  event = trace::build_trace_event("t", 1, "s", "e", std::nullopt, json{1, 2}, "warn");
  json sent = trace::trace_event_json(event);
  EXPECT_EQ(sent["payload"], json({1, 2}));
  EXPECT_TRUE(sent["step_id"].is_null());
}

TEST(TraceSeverity, Mapping) {
  struct Case {
    trace::TraceSeverity severity;
    const char* text;
    logger::Level level;
  } cases[] = {
      {0, "info", logger::Level::Info},     {1, "warn", logger::Level::Warn},
      {2, "error", logger::Level::Error},   {7, "error", logger::Level::Error},
      {255, "error", logger::Level::Error},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trace::severity_text(c.severity), c.text);
    EXPECT_EQ(trace::severity_level(c.severity), c.level);
  }
}

TEST(EmitTraceEvent, LogLine) {
  logger::testing::LineCapture capture;
  trace::emit_trace_event(kSession, 7, "runtime.step", 1, std::nullopt, json("retry"));
  trace::emit_trace_event(kSession, 7, "runtime.step", 2, "S2", json{1, 2});
  trace::emit_trace_event(kSession, 7, "runtime.step", 7, "S3", json{{"a", 1}});
  trace::emit_trace_event(kSession, 7, "runtime.step", 0, "S4", json());
  auto lines = capture.json_lines();
  ASSERT_EQ(lines.size(), 4u);

  json first = lines[0];
  EXPECT_EQ(first["level"], "WARN");
  std::string ts = first["fields"]["ts"];
  EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"))) << ts;
  first["fields"].erase("ts");
  EXPECT_EQ(first["fields"], (json{{"event", "runtime.step"},
                                   {"message", "trace event"},
                                   {"payload", {{"value", "retry"}}},
                                   {"run_id", 7},
                                   {"session_id", kSession},
                                   {"severity", "warn"},
                                   {"step_id", nullptr}}));

  EXPECT_EQ(lines[1]["level"], "ERROR");
  EXPECT_EQ(lines[1]["fields"]["severity"], "error");
  EXPECT_EQ(lines[1]["fields"]["payload"], (json{{"value", {1, 2}}}));
  EXPECT_EQ(lines[1]["fields"]["step_id"], "S2");
  EXPECT_EQ(lines[2]["level"], "ERROR");
  EXPECT_EQ(lines[2]["fields"]["payload"], (json{{"a", 1}}));
  EXPECT_EQ(lines[3]["fields"]["payload"], (json{{"value", nullptr}}));
}

TEST(EmitTraceEvent, WrappersPickTheEventName) {
  logger::testing::LineCapture capture;
  trace::emit_tool_event_with_session_id("s", 1, false, 0, std::nullopt, json::object());
  trace::emit_tool_event_with_session_id("s", 1, true, 0, std::nullopt, json::object());
  trace::emit_runtime_event_with_session_id("s", 1, 0, 0, std::nullopt, json::object());
  trace::emit_runtime_event_with_session_id("s", 1, 1, 0, std::nullopt, json::object());
  trace::emit_runtime_event_with_session_id("s", 1, 2, 0, std::nullopt, json::object());
  trace::emit_decision_event_with_session_id("s", 1, false, 0, std::nullopt, json::object());
  trace::emit_decision_event_with_session_id("s", 1, true, 0, std::nullopt, json::object());
  trace::emit_multi_decision_event_with_session_id("s", 1, false, 0, std::nullopt, {});
  trace::emit_multi_decision_event_with_session_id("s", 1, true, 0, std::nullopt, {});
  std::vector<std::string> names;
  for (const json& line : capture.json_lines()) names.push_back(line["fields"]["event"]);
  EXPECT_EQ(names, (std::vector<std::string>{"tool.invoke", "tool.result", "runtime.invoke",
                                             "runtime.step", "runtime.result", "decision.invoke",
                                             "decision.result", "decision.multi.invoke",
                                             "decision.multi.result"}));
}

TEST(EmitTraceEventToUi, SendsToEveryWindowAndReportsFailures) {
  if (trace::trace_event_logging_enabled()) GTEST_SKIP() << "TRACE_EVENT_LOG is on";
  testsupport::TempDir tmp;
  framework::fake::FakeApp app(tmp.path());
  trace::TraceEvent event =
      trace::build_trace_event("t", 3, "s", "runtime.result", std::nullopt, json{1}, "info");

  ::testing::internal::CaptureStderr();
  trace::emit_trace_event_to_ui(app, event);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto sent = app.emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op, framework::fake::Op::Emit);
  EXPECT_EQ(sent[0].event, "trace-event");
  EXPECT_EQ(sent[0].payload, trace::trace_event_json(event));

  app.fail(framework::fake::Op::Emit, "webview gone");
  ::testing::internal::CaptureStderr();
  trace::emit_trace_event_to_ui(app, event);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Trace] Failed to emit trace-event via app handle: webview gone\n");
}

TEST(TraceSwitch, OnlyOneOrTrueInAnyCase) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {
      {"1", true},      {"true", true},   {"TRUE", true},   {"TrUe", true},
      {" true", false}, {"true ", false}, {"yes", false},   {"0", false},
      {"", false},      {"11", false},    {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trace::trace_switch_value_enabled(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(WithAgentUid, SetsTheUidOnAnObject) {
  EXPECT_EQ(trace::with_agent_uid(json{{"agent_run_uid", "x"}, {"a", 1}}, "u-1"),
            (json{{"agent_run_uid", "u-1"}, {"a", 1}}));
  EXPECT_EQ(trace::with_agent_uid(json("text"), "u-1"),
            (json{{"agent_run_uid", "u-1"}, {"value", "text"}}));
}

TEST(Ids, RunIdsCountUpAndSessionIdsAreVersion4Uuids) {
  std::uint64_t first = trace::new_run_id();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(trace::new_run_id(), first + 1);
  std::string a = trace::new_uuid_v4();
  std::string b = trace::new_uuid_v4();
  std::regex v4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  EXPECT_TRUE(std::regex_match(a, v4)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
