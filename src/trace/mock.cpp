#include "trace/mock.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "trace/trace.h"

namespace trace {

bool trace_mock_requested(std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    if (arg == kTraceMockSwitch) return true;
  }
  return false;
}

bool trace_mock_requested() {
  // The process's arguments, NUL-separated.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string_view> args;
  std::string_view rest(all);
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    args.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return trace_mock_requested(args);
}

logger::Result<void> run_mock_agent_trace_cli() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected("failed to resolve current dir: " + ec.message());

  auto handle = logger::init_logger_with_dir(cwd / "logs");
  if (!handle) return std::unexpected(handle.error());

  const std::string session_id = new_uuid_v4();
  const std::uint64_t run_id = new_run_id();
  const std::string agent_run_uid = new_uuid_v4();

  using nlohmann::json;
  struct Step {
    std::string_view event;
    std::optional<std::string_view> step_id;
    json payload;
  };
  const Step steps[] = {
      {"agent.session_start",
       std::nullopt,
       {{"agent_version", "mock-0.2"},
        {"capabilities", json::array({"planner", "tool", "perception", "runtime"})}}},
      {"agent.plan_created",
       std::nullopt,
       {{"plan_hash", "mock-plan-1"}, {"goal", "verify trace pipeline"}, {"step_count", 1}}},
      {"agent.plan_validated", std::nullopt, {{"passed", true}, {"reason", "ok"}}},
      {"agent.step_start", "S1", {{"title", "mock step"}, {"tool", "mock_tool"}}},
      {"tool.invoke",
       "S1",
       {{"tool", "mock_tool"}, {"args", {{"target", "mock_target"}, {"mode", "dry_run"}}}}},
      {"tool.result", "S1", {{"tool", "mock_tool"}, {"success", true}, {"latency_ms", 12}}},
      {"agent.step_end", "S1", {{"status", "ok"}}},
      {"agent.session_end", std::nullopt, {{"status", "completed"}}},
  };
  for (const Step& step : steps) {
    emit_trace_event(session_id, run_id, step.event, 0, step.step_id,
                     with_agent_uid(step.payload, agent_run_uid));
  }
  return {};  // dropping the handle writes the queued lines
}

}  // namespace trace
