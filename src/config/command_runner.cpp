#include "config/command_runner.h"

#include "base/child_process.h"

namespace pavro::config {

std::optional<std::string> run_command(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
  auto r = base::run_child(program, args, {.limit = limit});
  if (!r || r->timed_out || r->overflowed || r->exit_code != 0) return std::nullopt;
  return std::move(r->out);
}

}  // namespace pavro::config
