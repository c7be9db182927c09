// Whole-process time and peak resident memory of one pointer move: `pavro-tool mouse_move`
// beside `xdotool mousemove`, each started afresh as a child process.
//
//   scripts/xvfb-session build/release/bench/tool_start/bench_tool_start [runs]
//
// Reports the median and 90th percentile of the wall time from fork to exit, the median peak
// resident set (the child's ru_maxrss) and the shared libraries the tool maps. Asserts nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

struct Run {
  double ms = 0.0;
  long max_rss_kb = 0;
  int status = 0;
};

Run run_once(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Run r;
  if (pid < 0) return r;
  struct rusage usage {};
  ::wait4(pid, &r.status, 0, &usage);
  r.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// Shared objects the dynamic loader maps for a program, as it lists them when asked to trace
// the loading instead of running it (LD_TRACE_LOADED_OBJECTS).
int loaded_libraries(const std::string& program) {
  const std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" + program + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  int lines = 0;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    if (std::string(buf).find("=>") != std::string::npos || buf[0] == '\t') ++lines;
  }
  ::pclose(pipe);
  return lines;
}

void report(const char* name, const std::vector<std::string>& argv, int runs) {
  run_once(argv);  // warm the page cache
  std::vector<double> ms;
  std::vector<double> rss;
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    const Run r = run_once(argv);
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) ++failures;
    ms.push_back(r.ms);
    rss.push_back(static_cast<double>(r.max_rss_kb) / 1024.0);
  }
  std::printf("%-22s median %7.2f ms  p90 %7.2f ms  peak RSS median %6.1f MB  failed runs %d/%d\n",
              name, percentile(ms, 0.5), percentile(ms, 0.9), percentile(rss, 0.5), failures, runs);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "bench_tool_start needs a display: run it inside scripts/xvfb-session\n");
    return 2;
  }
  // The tool's settings and templates folders go to a private temporary place.
  const testsupport::TempDir temp("pavro-bench-tool");
  if (temp.path().empty()) return 2;
  const char* dir = temp.path().c_str();
  ::setenv("XDG_DATA_HOME", dir, 1);
  ::setenv("XDG_CONFIG_HOME", dir, 1);
  ::setenv("XDG_STATE_HOME", dir, 1);
  ::setenv("XDG_CACHE_HOME", dir, 1);

  std::printf("one pointer move, %d runs each (target: pavro-tool under 40 ms and 15 MB)\n", runs);
  report("pavro-tool mouse_move",
         {PAVRO_TOOL, "--no-trace", "mouse_move", R"({"window":{},"x":300,"y":200})"}, runs);
  report("xdotool mousemove", {"xdotool", "mousemove", "300", "200"}, runs);
  std::printf("shared libraries loaded: pavro-tool %d, xdotool %d\n", loaded_libraries(PAVRO_TOOL),
              loaded_libraries("/usr/bin/xdotool"));
  return 0;
}
