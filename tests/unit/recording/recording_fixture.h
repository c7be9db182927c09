// Shared pieces of the recording tests: a simulated desktop with a manual clock, a fake
// application handle, a scripted tool set that records every call, and helpers to read the
// trace events the pages received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_platform.h"
#include "recording/replay_options.h"
#include "recording/types.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "tools/executor.h"

namespace recording::testing {

using platform::sim::SimClock;
using platform::sim::SimPlatform;

// One recorded tool call.
struct ToolCall {
  std::string tool;
  std::optional<std::string> step;
  Json args;
};

// The tools of every executor a replay builds: each call is recorded and answered by
// `answer` (default: success with empty data; "wait" sleeps 1 ms of real time per call).
class ToolScript {
 public:
  std::function<tools::ToolResult(const ToolCall&)> answer;

  tools::ToolResult call(ToolCall c) {
    tools::ToolResult r = tools::ToolResult::ok(Json::object(), 0);
    if (c.tool == "wait") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (answer) r = answer(c);
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
    return r;
  }
  std::vector<ToolCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The calls other than "wait".
  std::vector<ToolCall> actions() const {
    std::vector<ToolCall> out;
    for (auto& c : calls())
      if (c.tool != "wait") out.push_back(c);
    return out;
  }
  std::size_t count(std::string_view tool) const {
    std::size_t n = 0;
    for (const auto& c : calls()) n += c.tool == tool;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ToolCall> calls_;
};

class ScriptedTool final : public tools::Tool {
 public:
  ScriptedTool(std::string name, std::shared_ptr<ToolScript> script)
      : name_(std::move(name)), script_(std::move(script)) {}
  std::string_view name() const override { return name_; }
  tools::ToolSchema schema() const override { return {name_, "scripted", Json::object()}; }
  tools::ToolResult invoke(const tools::ToolContext& ctx, tools::Json args) const override {
    return script_->call({name_, ctx.step_id, std::move(args)});
  }

 private:
  std::string name_;
  std::shared_ptr<ToolScript> script_;
};

inline ExecutorFactory scripted_executors(std::shared_ptr<ToolScript> script,
                                          std::shared_ptr<platform::Platform> plat) {
  return [script, plat](std::string sid, std::uint64_t run_id) {
    auto e = std::make_unique<tools::ToolExecutor>(std::move(sid), run_id, plat);
    for (auto name : tools::kToolNames)
      e->registry().register_tool(std::make_unique<ScriptedTool>(std::string(name), script));
    return e;
  };
}

// The trace events the pages received, in order.
inline std::vector<Json> ui_traces(const framework::fake::FakeApp& app) {
  std::vector<Json> out;
  for (const auto& c : app.emitted())
    if (c.event == "trace-event") out.push_back(Json::parse(c.payload.dump()));
  return out;
}

inline std::vector<Json> ui_traces(const framework::fake::FakeApp& app, std::string_view name) {
  std::vector<Json> out;
  for (auto& t : ui_traces(app))
    if (t["event"] == name) out.push_back(t);
  return out;
}

using testsupport::eventually;

// Runs the fake application's main-thread queue until destroyed.
class MainThreadPump {
 public:
  explicit MainThreadPump(framework::fake::FakeApp& app)
      : thread_([&app](std::stop_token st) {
          while (!st.stop_requested()) {
            app.run_main_thread_tasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace recording::testing
