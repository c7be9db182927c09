#include "platform/x11/system_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/child_process.h"
#include "base/fd.h"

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

  // The opener runs as a grandchild that init adopts: it is neither waited for nor tracked
  // and may outlive this process, and its parent, reaped here at once, leaves no zombie.
  // Delayed, it runs in a session of its own and sleeps first. Only async-signal-safe calls
  // happen after fork. Undelayed, a failed exec reports its errno through a pipe that a
  // successful exec closes.
  const bool delayed = delay > Duration::zero();
  const auto ns = delayed ? std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count() : 0;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  int report[2] = {-1, -1};
  if (!delayed && ::pipe2(report, O_CLOEXEC) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  base::UniqueFd report_r(report[0]), report_w(report[1]);
  const pid_t child = fork();
  if (child < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (child == 0) {
    if (delayed) setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    while (delayed && nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    execve(path.c_str(), argv.data(), environ);
    const int err = errno;
    if (report[1] >= 0) {
      [[maybe_unused]] const auto n = write(report[1], &err, sizeof err);
    }
    _exit(127);
  }
  report_w.reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(std::string("cannot start a background process"));
  if (report_r) {
    int err = 0;
    ssize_t got = 0;
    while ((got = read(report_r.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof err))
      return std::unexpected(std::string(std::strerror(err)));
  }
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
