// The page/back-end contract as data: every command of the application's table (its name,
// how it runs, which windows' pages may call it and the arguments it decodes) and the
// framework's own commands the host serves. The interface's bridge and its test host are
// checked against this export (ui/src/bridge/contract.json), so a command added on one side
// only fails a test.
#pragma once

#include "framework/app_handle.h"
#include "main/dispatcher.h"

namespace shell {

framework::Json command_contract(const CommandTable& table);

}  // namespace shell
