// Program entry.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "trace/mock.h"

namespace {

int run_mock_trace() {
  if (auto done = trace::run_mock_agent_trace_cli(); !done) {
    std::string line = "mock trace failed: " + done.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  if (trace::trace_mock_requested(args)) return run_mock_trace();

  std::puts(
      "pavro: the desktop shell is not built yet; running the mock trace mode instead "
      "(writes ./logs)");
  std::fflush(stdout);
  return run_mock_trace();
}
