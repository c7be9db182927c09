// pavro-tool: runs one action tool by name, for developers trying tools on a real desktop.
//
//   pavro-tool click '{"window": {}, "x": 100, "y": 200}'
//   pavro-tool --window '{"hwnd": 12582913}' read_screen '{"mode": "window"}'
//   pavro-tool --list
//
// Prints the ToolResult as one JSON object, and a failure's message (which argument was
// refused and why) on standard error; exits 0 on success, 1 when the tool failed (refused
// arguments, "INVALID_PARAMS" among them, included) and 2 on a usage error (an unknown
// option or tool name, arguments that are not JSON), when no desktop can be used or the
// answer cannot be written. The back end is chosen as the application chooses it
// (PAVRO_PLATFORM, DISPLAY).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "framework/user_dirs.h"
#include "logger/logger.h"
#include "perception/heap_tuning.h"
#include "platform/select.h"
#include "templates/template_root.h"
#include "tools/executor.h"
#include "trace/trace.h"

namespace {

constexpr const char* kUsage =
    "usage: pavro-tool [options] <tool> [<json arguments>]\n"
    "       pavro-tool --list\n"
    "options:\n"
    "  --window JSON    window of the calls: {\"hwnd\", \"pid\", \"exe\", \"class\", \"title\"}\n"
    "  --templates DIR  template folder (default: the application's data folder)/templates)\n"
    "  --config FILE    settings file read for the default locate threshold\n"
    "  --log DIR        write the trace lines as JSON lines into DIR\n"
    "  --step ID        step id of the call\n"
    "  --no-trace       log failed calls only\n";

int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "pavro-tool: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

std::optional<nlohmann::json> parse(const std::string& text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  perception::tune_heap_for_matching();  // before any thread allocates
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> window_text, templates_dir, config_file, log_dir, step_id;
  bool list = false, trace = true;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::optional<std::string>& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (a == "--list")
      list = true;
    else if (a == "--no-trace")
      trace = false;
    else if (a == "--window") {
      if (!value(window_text)) return usage("--window needs a value");
    } else if (a == "--templates") {
      if (!value(templates_dir)) return usage("--templates needs a value");
    } else if (a == "--config") {
      if (!value(config_file)) return usage("--config needs a value");
    } else if (a == "--log") {
      if (!value(log_dir)) return usage("--log needs a value");
    } else if (a == "--step") {
      if (!value(step_id)) return usage("--step needs a value");
    } else if (a == "-h" || a == "--help")
      return usage("");
    else if (a.starts_with("--"))
      return usage("unknown option " + a);
    else
      positional.push_back(a);
  }

  auto selected = platform::select_platform();
  if (!selected) {
    std::cerr << "pavro-tool: " << selected.error() << "\n";
    return 2;
  }
  if (!selected->note.empty()) std::cerr << "pavro-tool: " << selected->note << "\n";
  std::shared_ptr<platform::Platform> plat(std::move(selected->platform));
  // Installed for the life of main: the platform closes its connections before the
  // process's static and thread-local objects go.
  platform::ScopedPlatform installed(plat);

  if (templates_dir) {
    templates::set_template_root(*templates_dir);
  } else if (auto data = framework::resolve_user_dirs().data) {
    templates::set_template_root_from_data_dir(*data);
  }
  if (config_file) pavro::config::CONFIG_PATH.set(*config_file);

  std::optional<logger::LoggerHandle> log;
  if (log_dir) {
    auto handle = logger::init_logger_with_dir(*log_dir);
    if (!handle) {
      std::cerr << "pavro-tool: cannot open the log: " << handle.error() << "\n";
      return 2;
    }
    log.emplace(std::move(*handle));
  }

  tools::ToolExecutor exec(trace::new_uuid_v4(), trace::new_run_id(), plat);
  exec.trace_enabled = trace;

  if (list) {
    for (std::string_view name : tools::kToolNames) {
      const tools::Tool* tool = exec.registry().find(name);
      if (tool == nullptr) continue;
      tools::ToolSchema s = tool->schema();
      std::cout << nlohmann::json{{"name", s.name},
                                  {"description", s.description},
                                  {"parameters", s.parameters}}
                       .dump()
                << "\n";
    }
    std::cout.flush();
    return std::cout ? 0 : 2;
  }

  if (positional.empty() || positional.size() > 2)
    return usage("give one tool name and at most one JSON argument");
  if (exec.registry().find(positional[0]) == nullptr) {
    std::string names;
    for (std::string_view name : tools::kToolNames)
      names += (names.empty() ? "" : ", ") + std::string(name);
    return usage("unknown tool '" + positional[0] + "' (tools: " + names + ")");
  }
  nlohmann::json call_args = nlohmann::json::object();
  if (positional.size() == 2) {
    auto parsed = parse(positional[1]);
    if (!parsed) return usage("the arguments are not JSON: " + positional[1]);
    call_args = std::move(*parsed);
  }
  if (window_text) {
    auto parsed = parse(*window_text);
    if (!parsed || !parsed->is_object()) return usage("--window needs a JSON object");
    exec.window_guard = tools::window_spec_from_value(*parsed);
  }

  tools::ToolResult r = exec.invoke(positional[0], step_id, std::move(call_args));
  nlohmann::json out = {
      {"success", r.success},
      {"error_code", r.error_code ? nlohmann::json(*r.error_code) : nlohmann::json(nullptr)},
      {"data", r.data},
      {"latency_ms", r.latency_ms}};
  std::cout << out.dump(2) << "\n";
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "pavro-tool: cannot write the answer to standard output\n";
    return 2;
  }
  if (!r.success && !r.message.empty())
    std::cerr << "pavro-tool: " << positional[0] << ": " << r.error_code.value_or("") << ": "
              << r.message << "\n";
  return r.success ? 0 : 1;
}
