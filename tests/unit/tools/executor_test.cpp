// The tool contract, the registry and the executor: registration, dispatch, latency, the
// trace lines, redaction of typed text, and the shared `window` argument rules.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "logger/testing.h"
#include "tools/executor.h"
#include "tools_fixture.h"

namespace {

using namespace tools_test;
using tools::Tool;
using tools::ToolContext;
using tools::ToolResult;
using tools::ToolSchema;

// A tool that answers what it is told and advances the manual clock meanwhile.
class FakeTool final : public Tool {
 public:
  FakeTool(std::string name, std::shared_ptr<SimClock> clock, std::chrono::milliseconds takes,
           ToolResult answer)
      : name_(std::move(name)),
        clock_(std::move(clock)),
        takes_(takes),
        answer_(std::move(answer)) {}
  std::string_view name() const override { return name_; }
  ToolSchema schema() const override { return {name_, "fake", Json{{"type", "object"}}}; }
  ToolResult invoke(const ToolContext& ctx, Json args) const override {
    seen_ctx = ctx;
    seen_args = args;
    clock_->advance(takes_);
    return answer_;
  }
  mutable ToolContext seen_ctx;
  mutable Json seen_args;

 private:
  std::string name_;
  std::shared_ptr<SimClock> clock_;
  std::chrono::milliseconds takes_;
  ToolResult answer_;
};

class ExecutorTest : public ToolsTest {
 protected:
  ExecutorTest() : ToolsTest(SimClock::Mode::manual) {}

  // The trace lines' fields, in order.
  static std::vector<Json> traces(logger::testing::LineCapture& capture) {
    std::vector<Json> out;
    for (const Json& line : capture.json_lines())
      if (line["fields"]["message"] == "trace event") out.push_back(line);
    return out;
  }
};

TEST_F(ExecutorTest, RegistersTheTwelveTools) {
  auto exec = executor();
  EXPECT_EQ(exec.registry().size(), 12u);
  for (std::string_view name : tools::kToolNames) {
    const Tool* tool = exec.registry().find(name);
    ASSERT_NE(tool, nullptr) << name;
    EXPECT_EQ(tool->name(), name);
    ToolSchema s = tool->schema();
    EXPECT_EQ(s.name, name);
    EXPECT_EQ(s.parameters["type"], "object") << name;
    EXPECT_TRUE(s.parameters["properties"].is_object()) << name;
  }
  EXPECT_TRUE(exec.trace_enabled);
  EXPECT_FALSE(exec.window_guard.has_value());
}

TEST_F(ExecutorTest, UnknownToolIsAFailureLoggedWithANullCode) {
  logger::testing::LineCapture capture;
  auto exec = executor();
  ToolResult r = exec.invoke("nope", "step-9", Json{{"a", 1}});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_code, "tool 'nope' not found");
  EXPECT_EQ(r.data, Json::object());
  EXPECT_EQ(r.latency_ms, 0u);

  auto lines = traces(capture);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "INFO");
  EXPECT_EQ(lines[0]["fields"]["event"], "tool.invoke");
  EXPECT_EQ(lines[0]["fields"]["payload"], (Json{{"args", {{"a", 1}}}, {"tool", "nope"}}));
  EXPECT_EQ(lines[0]["fields"]["step_id"], "step-9");
  EXPECT_EQ(lines[0]["fields"]["session_id"], "session-1");
  EXPECT_EQ(lines[0]["fields"]["run_id"], 7);
  EXPECT_EQ(lines[1]["level"], "WARN");
  EXPECT_EQ(lines[1]["fields"]["event"], "tool.result");
  EXPECT_EQ(lines[1]["fields"]["payload"], (Json{{"data", Json::object()},
                                                 {"error_code", nullptr},
                                                 {"success", false},
                                                 {"tool", "nope"}}));
}

TEST_F(ExecutorTest, TraceSwitchKeepsSuccessesOutOfTheLogButNeverFailures) {
  auto exec = executor();
  exec.registry().register_tool(std::make_unique<FakeTool>(
      "ok", clock, std::chrono::milliseconds(0), ToolResult::ok(Json{{"v", 1}}, 0)));
  exec.registry().register_tool(std::make_unique<FakeTool>(
      "bad", clock, std::chrono::milliseconds(0), ToolResult::fail("BROKEN", 0)));
  exec.trace_enabled = false;
  {
    logger::testing::LineCapture capture;
    EXPECT_TRUE(exec.invoke("ok", std::nullopt, Json::object()).success);
    EXPECT_TRUE(traces(capture).empty());
  }
  {
    logger::testing::LineCapture capture;
    EXPECT_FALSE(exec.invoke("bad", std::nullopt, Json::object()).success);
    EXPECT_FALSE(exec.invoke("nope", std::nullopt, Json::object()).success);
    auto lines = traces(capture);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["fields"]["event"], "tool.result");
    EXPECT_EQ(lines[0]["fields"]["payload"]["error_code"], "BROKEN");
    EXPECT_EQ(lines[0]["fields"]["step_id"], nullptr);  // no step id
    EXPECT_EQ(lines[1]["fields"]["payload"]["error_code"], nullptr);
  }
  exec.trace_enabled = true;
  {
    logger::testing::LineCapture capture;
    exec.invoke("ok", std::nullopt, Json::object());
    auto lines = traces(capture);
    ASSERT_EQ(lines.size(), 2u);
    // Keys of an assembled payload are written in byte order.
    std::string raw = capture.lines()[1];
    EXPECT_LT(raw.find("\"data\""), raw.find("\"error_code\""));
    EXPECT_LT(raw.find("\"error_code\""), raw.find("\"success\""));
    EXPECT_LT(raw.find("\"success\""), raw.find("\"tool\""));
  }
}

TEST_F(ExecutorTest, LatencyIsTheLargerOfReportedAndMeasured) {
  auto exec = executor();
  exec.registry().register_tool(std::make_unique<FakeTool>(
      "slow", clock, std::chrono::milliseconds(7), ToolResult::ok(Json::object(), 0)));
  exec.registry().register_tool(std::make_unique<FakeTool>(
      "claims", clock, std::chrono::milliseconds(7), ToolResult::ok(Json::object(), 12)));
  EXPECT_EQ(exec.invoke("slow", std::nullopt, Json::object()).latency_ms, 7u);
  EXPECT_EQ(exec.invoke("claims", std::nullopt, Json::object()).latency_ms, 12u);
}

TEST_F(ExecutorTest, ContextCarriesTheExecutorsIdsAndWindow) {
  auto exec = executor();
  auto fake = std::make_unique<FakeTool>("probe", clock, std::chrono::milliseconds(0),
                                         ToolResult::ok({}, 0));
  FakeTool* probe = fake.get();
  exec.registry().register_tool(std::move(fake));
  tools::WindowGuardSpec w;
  w.hwnd = 5;
  exec.window_guard = w;
  exec.invoke("probe", "s1", Json{{"k", "v"}});
  EXPECT_EQ(probe->seen_ctx.window_guard, w);
  EXPECT_EQ(probe->seen_ctx.session_id, "session-1");
  EXPECT_EQ(probe->seen_ctx.step_id, "s1");
  EXPECT_EQ(probe->seen_ctx.run_id, 7u);
  EXPECT_EQ(probe->seen_args, (Json{{"k", "v"}}));
}

TEST_F(ExecutorTest, SecondRegistrationReplacesTheFirst) {
  tools::ToolRegistry registry{tools::PlatformRef(sim)};
  registry.register_tool(std::make_unique<FakeTool>("t", clock, std::chrono::milliseconds(0),
                                                    ToolResult::fail("FIRST", 0)));
  registry.register_tool(std::make_unique<FakeTool>("t", clock, std::chrono::milliseconds(0),
                                                    ToolResult::fail("SECOND", 0)));
  EXPECT_EQ(registry.size(), 1u);
  auto r = registry.dispatch("t", {}, Json::object());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error_code, "SECOND");
  EXPECT_FALSE(registry.dispatch("T", {}, Json::object()).has_value());  // exact names only
}

TEST_F(ExecutorTest, TypedTextAndKeysNeverReachTheLog) {
  logger::testing::LineCapture capture;
  auto exec = executor();
  exec.invoke("type_text", std::nullopt, Json{{"text", "hunter2 ü"}});
  exec.invoke(
      "key_tap", std::nullopt,
      Json{{"key", "Q"}, {"code", "KeyQ"}, {"vk_code", 81}, {"modifiers", {{"shift", true}}}});
  exec.invoke("key_down", std::nullopt, Json{{"key", "Shift"}, {"text", 5}});
  sim->set_permission(platform::Permission::accessibility, false);  // failures are logged too
  exec.invoke("key_up", std::nullopt, Json{{"code", "KeyQ"}});

  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("KeyQ"), std::string::npos) << line;
  }
  auto lines = traces(capture);
  ASSERT_EQ(lines.size(), 8u);  // an invoke and a result line per call
  EXPECT_EQ(lines[0]["fields"]["payload"]["args"], (Json{{"text", 9}}));
  EXPECT_EQ(lines[2]["fields"]["payload"]["args"], (Json{{"code", "[redacted]"},
                                                         {"key", "[redacted]"},
                                                         {"modifiers", {{"shift", true}}},
                                                         {"vk_code", "[redacted]"}}));
  EXPECT_EQ(lines[4]["fields"]["payload"]["args"],
            (Json{{"key", "[redacted]"}, {"text", "[redacted]"}}));
  EXPECT_EQ(lines[7]["fields"]["payload"]["error_code"], "ACCESSIBILITY_PERMISSION_DENIED");
  // Arguments that are not an object may be the text itself.
  EXPECT_EQ(tools::log_args("type_text", Json("hunter2")), Json("[redacted]"));
  EXPECT_EQ(tools::log_args("key_tap", Json::array({"KeyQ"})), Json("[redacted]"));
  EXPECT_EQ(tools::log_args("key_up", nullptr), nullptr);
  // Other tools' arguments are logged as given.
  EXPECT_EQ(tools::log_args("click", Json{{"key", "x"}}), (Json{{"key", "x"}}));
}

TEST(WindowArgument, ReadIntoASpec) {
  struct Case {
    Json window;
    std::optional<std::uint64_t> hwnd;
    std::optional<std::uint32_t> pid;
    std::string exe;
    bool checkable;
  };
  const Case cases[] = {
      {{{"hwnd", 12}, {"pid", 34}}, 12, 34, "", false},
      {{{"exe", "   "}}, {}, {}, "   ", false},
      {{{"title", ""}}, {}, {}, "", true},
      {{{"class", "X"}}, {}, {}, "", true},
      {{{"exe", "Editor"}}, {}, {}, "Editor", true},
      {{{"hwnd", -5}}, {}, {}, "", false},
      {{{"hwnd", 1.0}}, {}, {}, "", false},
      {{{"hwnd", "7"}, {"pid", nullptr}}, {}, {}, "", false},
      {{{"pid", (1ull << 32) + 1}}, {}, 1, "", false},
      {{{"hwnd", 18446744073709551615ull}}, 18446744073709551615ull, {}, "", false},
      {{{"exe", 5}}, {}, {}, "", false},
  };
  for (const Case& c : cases) {
    auto spec = tools::window_spec_from_args(Json{{"window", c.window}});
    ASSERT_TRUE(spec.has_value()) << c.window;
    EXPECT_EQ(spec->hwnd, c.hwnd) << c.window;
    EXPECT_EQ(spec->cache_hwnd, c.hwnd) << c.window;
    EXPECT_EQ(spec->pid, c.pid) << c.window;
    EXPECT_EQ(spec->cache_pid, c.pid) << c.window;
    EXPECT_EQ(spec->exe, c.exe) << c.window;
    EXPECT_EQ(tools::window_spec_is_checkable(*spec), c.checkable) << c.window;
  }
  EXPECT_FALSE(tools::window_spec_from_args(Json{{"window", "Editor"}}).has_value());
  EXPECT_FALSE(tools::window_spec_from_args(Json::object()).has_value());
  EXPECT_FALSE(tools::window_spec_from_args(Json::array()).has_value());
}

TEST(CoordinateArgument, AcceptsOnlyIntegersWithinThirtyTwoBits) {
  const std::pair<Json, std::optional<std::int32_t>> cases[] = {
      {10, 10},
      {-40, -40},
      {2147483647, 2147483647},
      {-2147483648LL, -2147483647 - 1},
      {2147483648LL, {}},
      {-2147483649LL, {}},
      {(1ll << 32) + 100, {}},
      {10.5, {}},
      {10.0, {}},
      {1e3, {}},
      {"10", {}},
      {true, {}},
      {nullptr, {}},
      {18446744073709551615ull, {}},
      {9223372036854775807ll, {}},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(tools::read_coordinate(Json{{"x", value}}, "x"), expected) << value;
  EXPECT_EQ(tools::read_coordinate(Json::object(), "x"), std::nullopt);
}

}  // namespace
