// Running a small system tool and taking its output.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pavro::config {

// Runs `program` (found through the search path) with `args`, no shell involved; answers its
// standard output when it ended with status 0, or nothing.
using CommandRunner = std::function<std::optional<std::string>(
    const std::string& program, const std::vector<std::string>& args)>;

// The local runner: posix_spawn with standard input from /dev/null, standard error discarded
// and a time limit, after which the child is killed and nothing is answered.
std::optional<std::string> run_command(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace pavro::config
