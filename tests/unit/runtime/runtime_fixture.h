// Shared set-up of the runtime tests: a simulated desktop on a clock that jumps to every
// deadline, a private TMPDIR, the process's template folder, a fake application handle, and
// scripted tools in place of the real ones, so that every exit of a run can be reached.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/fake/fake_app.h"
#include "platform/sim/sim_platform.h"
#include "runtime/orchestrator.h"
#include "runtime/run_context.h"
#include "screen/capture.h"
#include "support/temp_dir.h"
#include "support/template_root.h"
#include "templates/template_root.h"

namespace runtime_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::sim::SimPlatform;
using namespace runtime;

// A clock whose waits jump straight to their deadline (timed code runs at once and still
// sees the time it expects), calling a hook after every wait so a test can act at a given
// moment: raise a stop, move the target. A wait that a stop can end moves on 1 ms at a time
// while a hook is set, calling it after each step, and ends at the step that raised the
// stop, as a real wait would.
class HookClock final : public platform::Clock {
 public:
  platform::Instant now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void wait_until(platform::Instant deadline) override {
    std::function<void(std::int64_t)> hook;
    std::int64_t at = 0;
    {
      std::lock_guard lock(mu_);
      if (deadline > now_) now_ = deadline;
      hook = hook_;
      at = ms_locked();
    }
    if (hook) hook(at);
  }
  bool wait_until(platform::Instant deadline, std::stop_token stop) override {
    for (;;) {
      if (stop.stop_requested()) return false;
      std::function<void(std::int64_t)> hook;
      std::int64_t at = 0;
      {
        std::lock_guard lock(mu_);
        if (now_ >= deadline) return true;
        now_ = hook_ ? std::min(deadline, now_ + std::chrono::milliseconds(1)) : deadline;
        hook = hook_;
        at = ms_locked();
      }
      if (hook) hook(at);
    }
  }
  void yield() override {
    std::lock_guard lock(mu_);
    now_ += std::chrono::microseconds(50);
  }
  // Called with the milliseconds since the start after every wait.
  void set_hook(std::function<void(std::int64_t)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  std::int64_t ms() {
    std::lock_guard lock(mu_);
    return ms_locked();
  }
  platform::Instant start() const { return start_; }

 private:
  std::int64_t ms_locked() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
  }
  std::mutex mu_;
  const platform::Instant start_{std::chrono::seconds(1000)};
  platform::Instant now_{std::chrono::seconds(1000)};
  std::function<void(std::int64_t)> hook_;
};

// The template folder of this test program, set once, holding "btn.png" and "other.png".
inline const fs::path& template_root() {
  static const fs::path root = [] {
    const fs::path& r = testsupport::private_template_root("pavro-runtime-root");
    std::ofstream(r / "btn.png") << "png";
    std::ofstream(r / "other.png") << "png";
    return r;
  }();
  return root;
}

// One call a run made to a tool.
struct ToolCall {
  std::string tool;
  Json args;
  std::optional<pavro::config::WindowGuardSpec> guard;
  std::int64_t at_ms = 0;  // clock time since the fixture started
};

// A locate answer as the locate tool gives it: the point, the rectangle, the confidence and
// diagnostics with the image size and a top-k list.
inline Json locate_data(std::int32_t x, std::int32_t y, double confidence, Json rect,
                        Json topk = Json::array(),
                        std::optional<std::pair<int, int>> image = std::nullopt) {
  Json diag = Json::object();
  diag["topk"] = std::move(topk);
  if (image) diag["image"] = {{"ref", "img"}, {"w", image->first}, {"h", image->second}};
  return Json{{"x", x},
              {"y", y},
              {"confidence", confidence},
              {"rect", std::move(rect)},
              {"diagnostics", diag}};
}

class RuntimeTest : public ::testing::Test {
 public:
  using Responder = std::function<tools::ToolResult(const ToolCall&)>;

  RuntimeTest()
      : clock(std::make_shared<HookClock>()),
        sim(std::make_shared<SimPlatform>(clock)),
        scope(sim),
        app(std::make_shared<framework::fake::FakeApp>(app_dir.path())) {}

  void SetUp() override {
    template_root();
    tmpdir.emplace("pavro-runtime-test");
    tmp = tmpdir->path();
    ASSERT_FALSE(tmp.empty());
    reset_script();
  }

  // Forgets the calls and events so far and puts back the default tools: captures succeed,
  // nothing is found, clicks succeed.
  void reset_script() {
    {
      std::lock_guard lock(mu);
      calls.clear();
    }
    app->clear_calls();
    clock->set_hook(nullptr);
    responders.clear();
    on("read_screen", [this](const ToolCall&) { return ok(Json{{"image_ref", capture_file()}}); });
    on("locate_target",
       [](const ToolCall&) { return tools::ToolResult::fail("LOCATE_LOW_CONF", 0); });
    on("click", [](const ToolCall&) { return ok(Json::object()); });
  }

  void TearDown() override { tmpdir.reset(); }

  static tools::ToolResult ok(Json data) { return tools::ToolResult::ok(std::move(data), 0); }

  void on(const std::string& tool, Responder r) { responders[tool] = std::move(r); }

  // A real file in the capture folder, as the capture tool would write.
  std::string capture_file() {
    const fs::path dir = screen::capture_folder().value();
    fs::create_directories(dir);
    const fs::path f = dir / (std::to_string(++captures_written) + ".png");
    std::ofstream(f) << "png";
    return f.string();
  }

  std::int64_t now_ms() const { return clock->ms(); }

  RunOptions options() {
    RunOptions o;
    o.platform = sim;
    o.tools = [this](std::string_view tool,
                     const std::optional<pavro::config::WindowGuardSpec>& guard,
                     std::optional<std::string_view>, tools::Json args) {
      ToolCall call{std::string(tool), std::move(args), guard, now_ms()};
      {
        std::lock_guard lock(mu);
        calls.push_back(call);
      }
      auto it = responders.find(call.tool);
      if (it == responders.end()) return tools::ToolResult::fail("NO_RESPONDER", 0);
      return it->second(call);
    };
    return o;
  }

  std::vector<ToolCall> calls_of(const std::string& tool) {
    std::lock_guard lock(mu);
    std::vector<ToolCall> out;
    for (const auto& c : calls) {
      if (c.tool == tool) out.push_back(c);
    }
    return out;
  }

  // A task that finds "btn" in the main display, with quick limits.
  static RuntimeTaskSpec spec(bool tracking = false) {
    RuntimeTaskSpec s;
    s.session_id = "sess";
    s.run_id = 11;
    s.template_id = "set";
    s.template_set_id = "set";
    pavro::config::TemplateVariant v;
    v.template_ref = "btn";
    s.template_variants = {v};
    s.threshold = 0.8F;
    s.max_retry = 3;
    s.retry_backoff_ms = 0;
    s.threshold_floor = 0.6F;
    s.vote_radius_px = 8;
    s.vote_min_votes = 2;
    s.tracking_enabled = tracking;
    s.tracking_tick_ms = 100;
    s.tracking_local_radius_px = 100;
    s.tracking_fallback_after_miss = 2;
    s.hit_dedup_grid_px = 12;
    return s;
  }

  RuntimeResult run(const RuntimeTaskSpec& s, std::optional<StopToken> token = std::nullopt) {
    return orchestrator::run_runtime_task(s, app.get(), token.value_or(StopToken{}), options());
  }

  // Payloads of the traces sent to the interface with this event name, in order.
  std::vector<Json> ui_traces(const std::string& event) {
    std::vector<Json> out;
    for (const auto& c : app->emitted()) {
      if (c.event == "trace-event" && c.payload["event"] == event)
        out.push_back(Json::parse(c.payload["payload"].dump()));
    }
    return out;
  }

  Json result_payload() {
    auto r = ui_traces("runtime.result");
    EXPECT_EQ(r.size(), 1U);
    return r.empty() ? Json() : r.back();
  }

  testsupport::TempDir app_dir{"pavro-runtime-app"};
  std::shared_ptr<HookClock> clock;
  std::shared_ptr<SimPlatform> sim;
  platform::ScopedPlatform scope;
  std::shared_ptr<framework::fake::FakeApp> app;
  std::optional<testsupport::TmpdirScope> tmpdir;
  fs::path tmp;
  int captures_written = 0;
  std::mutex mu;
  std::vector<ToolCall> calls;
  std::map<std::string, Responder> responders;
};

}  // namespace runtime_test
