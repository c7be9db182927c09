// Running a child process with a time limit and taking its output.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace base {

struct ChildOptions {
  // The whole run, output and exit included; the child is killed when it is over.
  std::chrono::milliseconds limit{2000};
  // Take the child's standard error too (otherwise it goes to /dev/null).
  bool capture_stderr = false;
  // More output than this (both streams together) kills the child.
  std::size_t max_output = std::size_t{1} << 20;
  // Wait for the child's end on a process descriptor; off, a helper thread waits for it, as
  // on kernels without pidfd_open (tests take that path too).
  bool use_pidfd = true;
};

struct ChildResult {
  std::string out;
  std::string err;
  std::optional<int> exit_code;  // when it exited
  std::optional<int> signal;     // when a signal ended it
  bool timed_out = false;        // killed at the time limit
  bool overflowed = false;       // killed for too much output
};

// Runs `program` (a path, or a name looked up in PATH) with `args`, no shell involved. Its
// standard input is /dev/null; it starts with no blocked signals and default handling of
// SIGPIPE, SIGINT and SIGTERM, and inherits no other descriptor. The child is always
// reaped before this returns. Answers the errno when it cannot be started.
std::expected<ChildResult, int> run_child(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const ChildOptions& options = {});

}  // namespace base
