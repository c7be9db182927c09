// Helper programs of a Linux desktop, started from an argument vector (never a shell):
// xdg-open as the opener, and a "defaults" reader when one is installed (normally none is,
// which callers see as a failure to start it).
#pragma once

#include <string>
#include <vector>

#include "platform/system_tools.h"

namespace platform::x11 {

class DesktopSystemTools final : public SystemTools {
 public:
  // `opener` and `defaults_reader` are program names looked up in PATH (or paths).
  explicit DesktopSystemTools(std::string opener = "xdg-open",
                              std::string defaults_reader = "defaults");

  std::expected<void, std::string> open(const std::string& target, Duration delay = {}) override;
  std::expected<ProcessResult, std::string> read_defaults(const std::vector<std::string>& args,
                                                          Duration limit) override;

  // Runs a program with arguments, collecting its output, killing it after `limit`.
  static std::expected<ProcessResult, std::string> run(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       Duration limit);
  // The full path of a program from PATH; empty when not found.
  static std::string find_program(const std::string& name);

 private:
  std::string opener_;
  std::string defaults_reader_;
};

}  // namespace platform::x11
