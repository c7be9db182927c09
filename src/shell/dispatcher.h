// The command dispatcher: every command a page calls is one row of a table. A row names the
// command, how it runs, which windows' pages may call it, the shared state it needs and its
// JSON arguments; the arguments are decoded here, once, for every row, with the same error
// texts.
//
//   table.add(command("set_auto_update_enabled", Mode::Sync, kPages, {Needs::Updater},
//                     [](Context& ctx, bool enabled) { ... return ok_null(); },
//                     arg<bool>("enabled")));
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "framework/command.h"
#include "json/json.h"
#include "shell/shell.h"

namespace shell {

using framework::CommandCall;
using framework::CommandReply;

// Synchronous rows run on the main thread before the answer is sent; asynchronous rows are
// tasks on the worker pool. OffMain rows are synchronous ones that would hold the main loop
// too long (a capture, a child process, the network): they run on one serial worker, in
// the order of their calls, with the same answers.
enum class Mode { Sync, Async, OffMain };

// Which windows' pages may call a command. A row with no caller is reachable only from the
// back end.
enum Callers : unsigned {
  kBackendOnly = 0,
  kMainWindow = 1u << 0,
  kOverlayWindow = 1u << 1,
  kPages = kMainWindow | kOverlayWindow,
};

// The shared state a row takes besides its JSON arguments.
enum class Needs { ClickController, RecorderManager, UpdaterState, LoggerHandle };

// What a handler is given besides its decoded arguments.
struct Context {
  Shell& shell;
  framework::AppHandle& app;
  const CommandCall& call;
};

// ---- answers ----

CommandReply ok_null();
CommandReply ok_json(const framework::Json& value);
// A record written with its declared member order.
template <class T>
CommandReply ok_record(const T& value) {
  return {true, pavro::json::to_text(value)};
}
// An error text: the page receives it as a JSON string.
CommandReply err_text(std::string_view text);
// An error record: the object {"error_code": code}.
CommandReply err_code(std::string_view code);

// ---- arguments ----

template <class T>
struct Required {
  using Type = T;
  using Value = T;
  static constexpr bool kRequired = true;
  std::string_view key;
};

template <class T>
struct Optional {
  using Type = T;
  using Value = std::optional<T>;
  static constexpr bool kRequired = false;
  std::string_view key;
};

template <class T>
constexpr Required<T> arg(std::string_view key) {
  return {key};
}
template <class T>
constexpr Optional<T> opt_arg(std::string_view key) {
  return {key};
}

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

template <class... Ts>
std::true_type variant_base(const std::variant<Ts...>*);
std::false_type variant_base(const void*);
template <class T>
inline constexpr bool kIsVariant = decltype(variant_base(static_cast<const T*>(nullptr)))::value;

// The JSON kind a decoded argument type takes: boolean, integer, number, string, array,
// object (a record), or any (a value of its own, or one of several forms: a variant's unit
// alternatives are texts, the others records).
template <class T>
constexpr std::string_view json_kind() {
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return "integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, nlohmann::json> || kIsVariant<T>) {
    return "any";
  } else if constexpr (IsVector<T>::value) {
    return "array";
  } else {
    return "object";
  }
}

// The call's value for `key`: nullptr when absent (or when the payload is not an object),
// or an error text when the payload is raw bytes.
std::expected<const nlohmann::json*, std::string> lookup(const CommandCall& call,
                                                         std::string_view command,
                                                         std::string_view key);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);

template <class T>
std::expected<T, std::string> decode(const CommandCall& call, std::string_view command,
                                     const Required<T>& spec) {
  auto found = lookup(call, command, spec.key);
  if (!found) return std::unexpected(invalid_args(spec.key, command, found.error()));
  if (*found == nullptr) {
    return std::unexpected(invalid_args(spec.key, command, missing_key(command, spec.key)));
  }
  auto value = pavro::json::from_value<T>(**found);
  if (!value) return std::unexpected(invalid_args(spec.key, command, value.error().text()));
  return std::move(*value);
}

template <class T>
std::expected<std::optional<T>, std::string> decode(const CommandCall& call,
                                                    std::string_view command,
                                                    const Optional<T>& spec) {
  auto found = lookup(call, command, spec.key);
  if (!found) return std::unexpected(invalid_args(spec.key, command, found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  auto value = pavro::json::from_value<T>(**found);
  if (!value) return std::unexpected(invalid_args(spec.key, command, value.error().text()));
  return std::optional<T>(std::move(*value));
}

}  // namespace detail

// What a row takes as one argument: its key, whether it must be given and its JSON kind.
struct ArgShape {
  std::string key;
  bool required = true;
  std::string kind;
};

// One row of the table.
struct CommandRow {
  std::string name;
  Mode mode = Mode::Sync;
  unsigned callers = kPages;
  std::vector<Needs> needs;
  // The largest message a page may send for it (the recording a replay carries needs more).
  std::size_t max_message_bytes = framework::kMaxMessageBytes;
  // Decodes the arguments (stopping at the first that fails) and runs the handler.
  std::function<CommandReply(Context&)> run;
  // The arguments the row decodes, in order: what the page/back-end contract exports.
  std::vector<ArgShape> args;
};

// A row whose handler takes the Context and then one value per argument spec, in order:
// the value itself for a required argument, a std::optional for an optional one.
template <class Handler, class... Specs>
CommandRow command(std::string name, Mode mode, unsigned callers, std::vector<Needs> needs,
                   Handler handler, Specs... specs) {
  CommandRow row{name, mode, callers, std::move(needs), framework::kMaxMessageBytes, {}, {}};
  row.args = {ArgShape{std::string(specs.key), Specs::kRequired,
                       std::string(detail::json_kind<typename Specs::Type>())}...};
  row.run = [name, handler = std::move(handler),
             specs = std::make_tuple(specs...)](Context& ctx) -> CommandReply {
    std::tuple<std::optional<typename Specs::Value>...> values;
    std::optional<std::string> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      [[maybe_unused]] auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        if (error) return;
        auto value = detail::decode(ctx.call, name, std::get<J>(specs));
        if (value) {
          std::get<J>(values).emplace(std::move(*value));
        } else {
          error = std::move(value.error());
        }
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::index_sequence_for<Specs...>{});
    if (error) return err_text(*error);
    return std::apply([&](auto&... value) { return handler(ctx, std::move(*value)...); }, values);
  };
  return row;
}

class CommandTable {
 public:
  // Adds a row; a name given twice keeps the first row.
  void add(CommandRow row);
  const CommandRow* find(std::string_view name) const;
  // Lets the row `name` take messages of up to `bytes`.
  void allow_message_bytes(std::string_view name, std::size_t bytes);
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandRow, std::less<>> rows_;
};

class Dispatcher {
 public:
  Dispatcher(Shell& shell, CommandTable table);
  // Stops the shell's worker pool first (queued calls are dropped unanswered, running ones
  // finish): its tasks run rows of this table.
  ~Dispatcher();

  // The framework's command handler: false when no row has the name (nothing is answered);
  // true otherwise, with exactly one answer sent through the call's responder, now for a
  // synchronous row or later for the others.
  bool dispatch(CommandCall& call);

  const CommandTable& table() const { return table_; }
  // The framework's message budget: each row's own, the default for unknown names.
  std::size_t message_budget(std::string_view name) const;

 private:
  CommandReply run_row(const CommandRow& row, const CommandCall& call);

  Shell& shell_;
  CommandTable table_;
  // OffMain rows, one at a time in call order.
  base::TaskQueue serial_;
};

// Why a page may not call a row, or nothing when it may.
std::optional<std::string> refusal(const CommandRow& row, const CommandCall& call);

}  // namespace shell
