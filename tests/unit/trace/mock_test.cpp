#include "trace/mock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

TEST(TraceMockRequested, ExactArgumentAnywhere) {
  using Args = std::vector<std::string_view>;
  struct Case {
    Args args;
    bool requested;
  } cases[] = {
      {{"pavro", "--trace-mock"}, true},
      {{"pavro", "x", "--trace-mock", "y"}, true},
      {{"--trace-mock"}, true},  // the program path counts too
      {{"pavro", "--trace-mock=1"}, false},
      {{"pavro", "--TRACE-MOCK"}, false},
      {{"pavro", "--trace-moc"}, false},
      {{"pavro", "-trace-mock"}, false},
      {{"pavro"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(trace::trace_mock_requested(c.args), c.requested);
  EXPECT_FALSE(trace::trace_mock_requested());  // this test binary has no such argument
}

// Runs the mock mode with `dir` as the current directory.
logger::Result<void> run_in(const std::filesystem::path& dir) {
  auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  auto result = trace::run_mock_agent_trace_cli();
  std::filesystem::current_path(saved);
  return result;
}

TEST(RunMockAgentTraceCli, LogsFolderThatCannotBeCreated) {
  testsupport::TempDir tmp;
  testsupport::write_file(tmp.path() / "logs", "a file, not a folder");
  auto result = run_in(tmp.path());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("failed to create log directory \"" +
                                         (tmp.path() / "logs").string() + "\": "))
      << result.error();
  EXPECT_EQ(testsupport::read_file(tmp.path() / "logs"), "a file, not a folder");
}

}  // namespace
