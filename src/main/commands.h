// The commands the shell registers: each is one row of the dispatcher's table.
#pragma once

#include "main/dispatcher.h"

namespace shell {

// The rows of the application's commands.
CommandTable application_commands();

}  // namespace shell
