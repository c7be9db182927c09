#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/fd.h"

extern char** environ;

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

struct FileActions {
  posix_spawn_file_actions_t fa;
  bool ok = posix_spawn_file_actions_init(&fa) == 0;
  ~FileActions() {
    if (ok) posix_spawn_file_actions_destroy(&fa);
  }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  bool ok = posix_spawnattr_init(&attr) == 0;
  ~SpawnAttr() {
    if (ok) posix_spawnattr_destroy(&attr);
  }
};

int remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void record_status(ChildResult& r, int status) {
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Becomes ready when the child has ended (before it is reaped): the process descriptor, or,
// on kernels without one, a pipe whose write end a helper thread closes once waitid() saw
// the child end.
class ExitWatch {
 public:
  ExitWatch(pid_t pid, bool use_pidfd) : pid_(pid) {
    if (use_pidfd) fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (fd_) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    try {
      waiter_ = std::jthread([pid, end = std::move(write_end)]() mutable {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        end.reset();
      });
      fd_ = std::move(read_end);
    } catch (const std::system_error&) {
    }
  }

  // Waits until the child ends or the deadline passes; true when it has ended.
  bool wait(Clock::time_point deadline) {
    if (!fd_) {
      // Nothing to wake on: wait out the limit, then look once.
      ::poll(nullptr, 0, remaining_ms(deadline));
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid_;
    }
    for (;;) {
      pollfd p{fd_.get(), POLLIN, 0};
      const int n = ::poll(&p, 1, remaining_ms(deadline));
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }

  // Joins the helper thread; call once the child has ended or was killed, before reaping
  // it, so that the thread never waits on a process that reused the id.
  void finish() {
    if (waiter_.joinable()) waiter_.join();
  }

 private:
  pid_t pid_;
  UniqueFd fd_;
  std::jthread waiter_;
};

}  // namespace

std::expected<ChildResult, int> run_child(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const ChildOptions& options) {
  const auto deadline = Clock::now() + options.limit;
  int out_pipe[2], err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (options.capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok || !attr.ok) return std::unexpected(ENOMEM);
  int rc = posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions.fa, out_w.get(), 1);
  if (rc == 0)
    rc = options.capture_stderr
             ? posix_spawn_file_actions_adddup2(&actions.fa, err_w.get(), 2)
             : posix_spawn_file_actions_addopen(&actions.fa, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  if (rc != 0) return std::unexpected(rc);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, program.c_str(), &actions.fa, &attr.attr, argv.data(), environ);
  out_w.reset();
  err_w.reset();
  if (rc != 0) return std::unexpected(rc);
  ExitWatch exit_watch(pid, options.use_pidfd);

  ChildResult result;
  bool out_open = true, err_open = static_cast<bool>(err_r);
  char buf[4096];
  while (out_open || err_open) {
    const int wait_ms = remaining_ms(deadline);
    if (wait_ms == 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_open ? out_r.get() : -1, POLLIN, 0},
                     {err_open ? err_r.get() : -1, POLLIN, 0}};
    const int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0)
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      else
        (i == 0 ? out_open : err_open) = false;
    }
    if (result.out.size() + result.err.size() > options.max_output) {
      result.overflowed = true;
      break;
    }
  }

  // Output closed: give the child what is left of the time to exit, then kill it.
  if (!result.timed_out && !result.overflowed && !exit_watch.wait(deadline))
    result.timed_out = true;
  if (result.timed_out || result.overflowed) ::kill(pid, SIGKILL);
  exit_watch.finish();
  record_status(result, reap(pid));
  return result;
}

}  // namespace base
