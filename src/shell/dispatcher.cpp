#include "shell/dispatcher.h"

#include <exception>

namespace shell {

CommandReply ok_null() { return {true, "null"}; }

CommandReply ok_json(const framework::Json& value) {
  return {true, value.dump(-1, ' ', false, framework::Json::error_handler_t::replace)};
}

CommandReply err_text(std::string_view text) { return {false, framework::json_string(text)}; }

CommandReply err_code(std::string_view code) {
  framework::Json object = framework::Json::object();
  object["error_code"] = std::string(code);
  return {false, object.dump(-1, ' ', false, framework::Json::error_handler_t::replace)};
}

namespace detail {

std::expected<const nlohmann::json*, std::string> lookup(const CommandCall& call,
                                                         std::string_view command,
                                                         std::string_view key) {
  if (!call.args) {
    return std::unexpected("command " + std::string(command) + " expected a value for key " +
                           std::string(key) + " but the IPC call used a bytes payload");
  }
  if (!call.args->is_object()) return nullptr;
  auto it = call.args->find(key);
  if (it == call.args->end()) return nullptr;
  return &*it;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace detail

void CommandTable::add(CommandRow row) {
  std::string name = row.name;
  rows_.try_emplace(std::move(name), std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

void CommandTable::allow_message_bytes(std::string_view name, std::size_t bytes) {
  if (auto it = rows_.find(name); it != rows_.end()) it->second.max_message_bytes = bytes;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

std::optional<std::string> refusal(const CommandRow& row, const CommandCall& call) {
  if (call.origin != framework::kAppOrigin) {
    return "command " + row.name + " refused: calls are accepted only from the application's pages";
  }
  unsigned caller = 0;
  if (call.window_label == kMainLabel) caller = kMainWindow;
  if (call.window_label == kOverlayLabel) caller = kOverlayWindow;
  if ((row.callers & caller) == 0) {
    return "command " + row.name + " is not allowed from window " + call.window_label;
  }
  return std::nullopt;
}

namespace {

std::string_view needs_name(Needs needs) {
  switch (needs) {
    case Needs::ClickController:
      return "ClickController";
    case Needs::RecorderManager:
      return "RecorderManager";
    case Needs::UpdaterState:
      return "UpdaterState";
    case Needs::LoggerHandle:
      return "LoggerHandle";
  }
  return "state";
}

bool present(Shell& shell, Needs needs) {
  switch (needs) {
    case Needs::ClickController:
      return shell.click() != nullptr;
    case Needs::RecorderManager:
      return shell.recorder() != nullptr;
    case Needs::UpdaterState:
      return shell.updater() != nullptr;
    case Needs::LoggerHandle:
      return shell.logger() != nullptr;
  }
  return false;
}

}  // namespace

Dispatcher::Dispatcher(Shell& shell, CommandTable table)
    : shell_(shell),
      table_(std::move(table)),
      serial_({.max_threads = 1, .name = "pavro-serial"}) {}

Dispatcher::~Dispatcher() {
  shell_.pool().stop();
  serial_.stop();
}

std::size_t Dispatcher::message_budget(std::string_view name) const {
  const CommandRow* row = table_.find(name);
  return row != nullptr ? row->max_message_bytes : framework::kMaxMessageBytes;
}

CommandReply Dispatcher::run_row(const CommandRow& row, const CommandCall& call) {
  for (Needs needs : row.needs) {
    if (!present(shell_, needs)) {
      return err_text("state `" + std::string(needs_name(needs)) +
                      "` is not available for command `" + row.name + "`");
    }
  }
  Context ctx{shell_, shell_.app(), call};
  try {
    return row.run(ctx);
  } catch (const std::exception& e) {
    // A handler that throws must still answer its page.
    return err_text("command " + row.name + " failed: " + e.what());
  }
}

bool Dispatcher::dispatch(CommandCall& call) {
  const CommandRow* row = table_.find(call.name);
  if (row == nullptr) return false;
  if (auto refused = refusal(*row, call)) {
    call.respond(err_text(*refused));
    return true;
  }
  if (row->mode == Mode::Sync) {
    call.respond(run_row(*row, call));
    return true;
  }
  auto task = [this, row, owned = std::move(call)]() mutable {
    owned.respond(run_row(*row, owned));
  };
  base::TaskQueue& pool = row->mode == Mode::Async ? shell_.pool() : serial_;
  if (!pool.post(std::move(task))) {
    // Only while the application shuts down; the page gets no answer then, as with any
    // call still running at exit.
  }
  return true;
}

}  // namespace shell
