#include "framework/command.h"

#include <algorithm>

namespace framework {

namespace {

// The deepest nesting of arrays and objects in `text`, counted outside strings, or nothing
// once it passes `limit`. Malformed text is left to the parser.
bool nested_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// The name of a message that begins {"cmd":"<name>", with nothing to unescape in the name.
std::optional<std::string_view> leading_name(std::string_view text) {
  constexpr std::string_view head = R"({"cmd":")";
  if (!text.starts_with(head)) return std::nullopt;
  text.remove_prefix(head.size());
  const std::size_t end = text.find_first_of("\"\\");
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
  return text.substr(0, end);
}

std::string malformed() { return "malformed command message"; }

}  // namespace

Result<CommandMessage> parse_command_message(std::string_view text, const MessageBudget& budget) {
  if (text.size() > kMaxMessageBytes) {
    std::size_t allowed = kMaxMessageBytes;
    if (budget) {
      if (auto name = leading_name(text)) allowed = std::max(allowed, budget(*name));
    }
    if (text.size() > allowed) {
      return std::unexpected("command message too large: " + std::to_string(text.size()) +
                             " bytes, at most " + std::to_string(allowed));
    }
  }
  if (!nested_within(text, kMaxMessageDepth)) {
    return std::unexpected("command message nested too deeply: more than " +
                           std::to_string(kMaxMessageDepth) + " levels");
  }
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected(malformed());
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return std::unexpected(malformed());
  CommandMessage message;
  message.name = std::move(cmd->get_ref<std::string&>());
  if (parsed.contains("bytes")) {
    message.args.reset();
  } else if (auto args = parsed.find("args"); args != parsed.end()) {
    message.args = std::move(*args);
  }
  return message;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool is_host_command(std::string_view name) {
  for (std::string_view served : kHostCommands) {
    if (served == name) return true;
  }
  return false;
}

}  // namespace framework
