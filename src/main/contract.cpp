#include "main/contract.h"

#include "framework/command.h"

namespace shell {

namespace {

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Sync:
      return "sync";
    case Mode::Async:
      return "async";
    case Mode::OffMain:
      return "off_main";
  }
  return "sync";
}

}  // namespace

framework::Json command_contract(const CommandTable& table) {
  framework::Json commands = framework::Json::array();
  for (const std::string& name : table.names()) {
    const CommandRow* row = table.find(name);
    if (row == nullptr) continue;
    framework::Json callers = framework::Json::array();
    if (row->callers & kMainWindow) callers.push_back(std::string(kMainLabel));
    if (row->callers & kOverlayWindow) callers.push_back(std::string(kOverlayLabel));
    framework::Json args = framework::Json::array();
    for (const ArgShape& shape : row->args) {
      args.push_back({{"key", shape.key}, {"required", shape.required}, {"kind", shape.kind}});
    }
    commands.push_back({{"name", name},
                        {"mode", std::string(mode_name(row->mode))},
                        {"callers", std::move(callers)},
                        {"args", std::move(args)}});
  }
  framework::Json host = framework::Json::array();
  for (std::string_view name : framework::kHostCommands) host.push_back(std::string(name));
  return {{"commands", std::move(commands)}, {"host", std::move(host)}};
}

}  // namespace shell
