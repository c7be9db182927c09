#include "platform/x11/system_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/child_process.h"

extern char** environ;

namespace platform::x11 {

namespace {

std::vector<char*> make_argv(std::vector<std::string>& storage) {
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string DesktopSystemTools::find_program(const std::string& name) {
  if (name.empty()) return {};
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string{};
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (runnable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

DesktopSystemTools::DesktopSystemTools(std::string opener, std::string defaults_reader)
    : opener_(std::move(opener)), defaults_reader_(std::move(defaults_reader)) {}

std::expected<void, std::string> DesktopSystemTools::open(const std::string& target,
                                                          Duration delay) {
  const std::string path = find_program(opener_);
  if (path.empty()) return std::unexpected(std::string(std::strerror(ENOENT)));
  std::vector<std::string> storage{opener_, target};
  std::vector<char*> argv = make_argv(storage);

  if (delay <= Duration::zero()) {
    pid_t pid = 0;
    // The child keeps this process's standard input, output and error.
    const int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    // Nobody waits for the opener; reap it so that it leaves no zombie behind.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

  // Delayed: an intermediate child starts a grandchild in a session of its own, which
  // sleeps and then runs the opener, outliving this process. Only async-signal-safe calls
  // happen after fork.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  const pid_t child = fork();
  if (child < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    execve(path.c_str(), argv.data(), environ);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(std::string("cannot start a background process"));
  return {};
}

std::expected<ProcessResult, std::string> DesktopSystemTools::read_defaults(
    const std::vector<std::string>& args, Duration limit) {
  return run(defaults_reader_, args, limit);
}

std::expected<ProcessResult, std::string> DesktopSystemTools::run(
    const std::string& program, const std::vector<std::string>& args, Duration limit) {
  const std::string path = find_program(program);
  if (path.empty()) return std::unexpected(std::string(std::strerror(ENOENT)));
  auto child = base::run_child(
      path, args,
      {.limit = std::chrono::ceil<std::chrono::milliseconds>(limit), .capture_stderr = true});
  if (!child) return std::unexpected(std::string(std::strerror(child.error())));
  ProcessResult result;
  result.exit_code = child->exit_code;
  result.signal = child->signal;
  result.timed_out = child->timed_out;
  result.out = std::move(child->out);
  result.err = std::move(child->err);
  return result;
}

}  // namespace platform::x11
