#include "framework/command.h"

namespace framework {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool is_host_command(std::string_view name) {
  for (std::string_view served : kHostCommands) {
    if (served == name) return true;
  }
  return false;
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace framework
