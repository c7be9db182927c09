// Whole-process time and peak resident memory of one pointer move: `pavro-tool mouse_move`
// beside `xdotool mousemove`, each started afresh as a child process.
//
//   scripts/xvfb-session build/release/bench/tool_start/bench_tool_start [runs]
//
// Runs the two in turn, so that both see the same load, and reports the median and 90th
// percentile of the wall time from fork to exit, the median peak resident set (the child's
// ru_maxrss), their ratios, the shared libraries each links and whether the move maps OpenCV.
// Asserts nothing.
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

struct Figures {
  double median_ms = 0.0;
  double p90_ms = 0.0;
  double rss_mb = 0.0;
  int failures = 0;
};

Figures summarise(const std::vector<Run>& runs) {
  std::vector<double> ms;
  std::vector<double> rss;
  Figures f;
  for (const Run& r : runs) {
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) ++f.failures;
    ms.push_back(r.ms);
    rss.push_back(static_cast<double>(r.max_rss_kb) / 1024.0);
  }
  f.median_ms = percentile(ms, 0.5);
  f.p90_ms = percentile(ms, 0.9);
  f.rss_mb = percentile(rss, 0.5);
  return f;
}

void print(const char* name, const Figures& f, int runs) {
  std::printf("%-22s median %7.2f ms  p90 %7.2f ms  peak RSS median %6.1f MB  failed runs %d/%d\n",
              name, f.median_ms, f.p90_ms, f.rss_mb, f.failures, runs);
}

// Whether the program, started with these arguments, has the dynamic loader open any OpenCV
// library (its own account of the objects it opens, LD_DEBUG=files).
bool maps_opencv(const std::vector<std::string>& argv) {
  std::string command = "LD_DEBUG=files";
  for (const std::string& a : argv) command += " '" + a + "'";
  command += " 2>&1 >/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  bool found = false;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    if (std::string(buf).find("libopencv_") != std::string::npos) found = true;
  }
  ::pclose(pipe);
  return found;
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

  const std::vector<std::string> tool = {PAVRO_TOOL, "--no-trace", "mouse_move",
                                         R"({"window":{},"x":300,"y":200})"};
  const std::vector<std::string> xdotool = {"xdotool", "mousemove", "300", "200"};
  std::printf(
      "one pointer move, %d runs each, alternating (target: pavro-tool within 1.5x "
      "xdotool's wall time and 2x its peak RSS)\n",
      runs);
  run_once(tool);  // warm the page cache
  run_once(xdotool);
  std::vector<Run> tool_runs, xdotool_runs;
  for (int i = 0; i < runs; ++i) {
    tool_runs.push_back(run_once(tool));
    xdotool_runs.push_back(run_once(xdotool));
  }
  const Figures t = summarise(tool_runs);
  const Figures x = summarise(xdotool_runs);
  print("pavro-tool mouse_move", t, runs);
  print("xdotool mousemove", x, runs);
  std::printf("ratio pavro-tool/xdotool: wall %.2fx (median), %.2fx (p90); peak RSS %.2fx\n",
              x.median_ms > 0 ? t.median_ms / x.median_ms : 0.0,
              x.p90_ms > 0 ? t.p90_ms / x.p90_ms : 0.0, x.rss_mb > 0 ? t.rss_mb / x.rss_mb : 0.0);
  std::printf(
      "shared libraries linked: pavro-tool %d, xdotool %d; OpenCV mapped by mouse_move: %s\n",
      loaded_libraries(PAVRO_TOOL), loaded_libraries("/usr/bin/xdotool"),
      maps_opencv(tool) ? "yes" : "no");
  return 0;
}
