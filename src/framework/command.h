// Commands from pages: a page calls a command by name with a JSON argument object and gets
// back one JSON answer or one JSON error. The back end hands every call it does not handle
// itself (the framework's own "plugin:" commands) to one command handler.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "framework/result.h"

namespace framework {

// The origin of the application's own pages.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// One answer: the JSON text of the value (ok) or of the error.
struct CommandReply {
  bool ok = true;
  std::string json;
  friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

// Sends the answer back to the calling page. Call it exactly once, from any thread.
using Responder = std::move_only_function<void(CommandReply reply)>;

struct CommandCall {
  std::string name;
  // The call's payload as parsed JSON; none when the page sent raw bytes.
  std::optional<nlohmann::json> args = nlohmann::json::object();
  // Label of the calling page's window.
  std::string window_label;
  // Origin of the calling page ("app://localhost" for the application's own pages).
  std::string origin{kAppOrigin};
  Responder respond;
};

// Answers true when the call was taken (the handler answers it, now or later) and false
// when no command has that name; the back end then answers "Command {} not found".
using CommandHandler = std::function<bool(CommandCall& call)>;

// ---- messages from pages ----
//
// A page's bridge sends one JSON text per call: {"cmd": name, "args": value} (or with
// "bytes" for a raw payload). A message is refused, with an error text for the page and
// before any tree is built, when it is larger than its command allows or nested deeper than
// kMaxMessageDepth: a hostile page must not be able to exhaust the stack or hold the main
// thread.

inline constexpr std::size_t kMaxMessageDepth = 64;
// Every command's budget unless it asks for more.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;

// The bytes a command's message may hold; kMaxMessageBytes when not set. A larger budget is
// granted only to a message that begins {"cmd":"<name>", as the bridge writes it.
using MessageBudget = std::function<std::size_t(std::string_view name)>;

struct CommandMessage {
  std::string name;
  // The call's arguments (an empty object when absent); none for a raw bytes payload.
  std::optional<nlohmann::json> args = nlohmann::json::object();
};

// Checks and parses one message; the answer to send the page otherwise.
Result<CommandMessage> parse_command_message(std::string_view text,
                                             const MessageBudget& budget = {});

// The error text for a name no handler took.
std::string command_not_found(std::string_view name);

// The framework's own commands a window's page may call, served by the back end itself: the
// page's window (its size, place, visibility and the window manager's move), the
// application's name and version, and its data folder. Nothing else starting with
// "plugin:" is answered.
inline constexpr std::string_view kHostCommands[] = {
    "plugin:window|minimize",
    "plugin:window|hide",
    "plugin:window|set_decorations",
    "plugin:window|set_shadow",
    "plugin:window|close",
    "plugin:window|set_size",
    "plugin:window|start_dragging",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|is_visible",
    "plugin:app|version",
    "plugin:app|name",
    "plugin:path|app_data_dir",
    "plugin:window|set_always_on_top",
};
bool is_host_command(std::string_view name);

// The JSON text of a string: the form of a text error.
using base::json_string;

}  // namespace framework
