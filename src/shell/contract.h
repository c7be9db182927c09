// The page/back-end contract as data: every command of the application's table (its name,
// how it runs, which windows' pages may call it, the arguments it decodes and the shape of
// its answer) and the framework's own commands the host serves, with their answers. The
// interface's bridge and its test host are checked against this export
// (ui/src/bridge/contract.json), so a command added on one side only fails a test.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "shell/dispatcher.h"

namespace shell {

framework::Json command_contract(const CommandTable& table);

// The shape of what a command (a row's or the host's) answers when it succeeds: "null",
// "boolean", "number", "string", "any", "array", "array<shape>", "object" or
// "object{key,...}" (the members it always has), or alternatives joined by "|". Nothing
// for a command whose answer is not described.
std::optional<std::string_view> answer_shape(std::string_view name);
// Every command whose answer is described.
std::vector<std::string_view> described_answers();

}  // namespace shell
