// Helper programs of the desktop, run as child processes from an argument vector, never
// through a shell: the opener (web pages, folders, files, settings pages) and the reader
// of the user's global preferences (language, locale, function-key mode).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace platform {

// How a child process ended and what it printed.
struct ProcessResult {
  std::optional<int> exit_code{};  // present when the process exited
  std::optional<int> signal{};     // present when a signal ended it
  bool timed_out = false;          // it outlived its time limit and was killed
  std::string out{};               // standard output
  std::string err{};               // standard error

  bool success() const { return exit_code == 0 && !timed_out; }
};

class SystemTools {
 public:
  virtual ~SystemTools() = default;

  // Starts the opener on one target (a URL, a folder or a file) without waiting for it.
  // With a delay, the opener starts that long after the call, from a child process that
  // outlives this one. Only a failure to start the child is an error: the text is the
  // system's description of it.
  virtual std::expected<void, std::string> open(const std::string& target, Duration delay = {}) = 0;

  // Runs the preferences reader with these arguments (for example "read", "-g",
  // "AppleLanguages"), waits at most `limit` for it, and answers how it ended. An error is
  // the system's description of a failure to start it.
  virtual std::expected<ProcessResult, std::string> read_defaults(
      const std::vector<std::string>& args, Duration limit) = 0;
};

}  // namespace platform
