// The commands the shell registers: each is one row of the dispatcher's table. The rows are
// added per area, each area in a file of its own.
#pragma once

#include <optional>
#include <string_view>

#include "shell/dispatcher.h"

namespace shell {

// The largest replay request a page may send: a ten-minute recording at a hundred events a
// second with room to spare. Every other command keeps the framework's default.
inline constexpr std::size_t kReplayMessageBytes = std::size_t{32} << 20;
inline constexpr std::size_t kRecordingsMessageBytes = 5 * kReplayMessageBytes;

// The rows of the application's commands.
CommandTable application_commands();

// Settings, click runs, intents, strategies and click targets; screens, windows under a
// point and target picking.
void add_settings_commands(CommandTable& t);
// Recording and replay, find-and-click tasks and hotkeys.
void add_recording_commands(CommandTable& t);
// Update checks, downloads and installation, and the updater's preferences.
void add_updater_commands(CommandTable& t);

// Why a recording or a replay may not start now, in the order the checks are made:
// "recording_active", "runtime_running", "clicker_running"; nothing when it may.
std::optional<std::string_view> recording_refusal(Shell& shell);

}  // namespace shell
