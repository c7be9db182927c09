// Runs the real `pavro` executable in an empty folder and checks the log it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "base/utc_time.h"
#include "logger/format.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct ProcessRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs pavro with `args` in `cwd`, standard output and error into files of `scratch`.
ProcessRun run_pavro(const fs::path& cwd, const fs::path& scratch, std::vector<std::string> args) {
  fs::path out = scratch / "stdout", err = scratch / "stderr";
  args.insert(args.begin(), PAVRO_EXE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Never a display: without the mock switch the program would open its windows.
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) continue;
    if (entry.starts_with("ASAN_OPTIONS=")) continue;
    env.push_back(*e);
  }
  // The toolkit's own start-up allocations are not ours to account for.
  static std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  env.push_back(asan.data());
  env.push_back(nullptr);
  pid_t pid;
  ProcessRun run;
  if (posix_spawn(&pid, PAVRO_EXE, &actions, nullptr, argv.data(), env.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = testsupport::read_file(out);
  run.err = testsupport::read_file(err);
  return run;
}

std::string today() { return base::utc_date_text(std::chrono::system_clock::now()); }

// The single log file of `logs`; its date is the UTC date at the time of the run.
fs::path the_log_file(const fs::path& logs, const std::set<std::string>& dates) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(logs)) files.push_back(entry.path());
  EXPECT_EQ(files.size(), 1u);
  if (files.empty()) return {};
  std::string name = files[0].filename().string();
  EXPECT_TRUE(name.starts_with("clicker.log.jsonl."));
  EXPECT_TRUE(dates.contains(name.substr(std::string("clicker.log.jsonl.").size()))) << name;
  return files[0];
}

struct Expected {
  const char* event;
  std::optional<const char*> step_id;
  json payload;  // without agent_run_uid
};

const std::vector<Expected>& mock_events() {
  static const std::vector<Expected> events = {
      {"agent.session_start",
       std::nullopt,
       {{"agent_version", "mock-0.2"},
        {"capabilities", {"planner", "tool", "perception", "runtime"}}}},
      {"agent.plan_created",
       std::nullopt,
       {{"goal", "verify trace pipeline"}, {"plan_hash", "mock-plan-1"}, {"step_count", 1}}},
      {"agent.plan_validated", std::nullopt, {{"passed", true}, {"reason", "ok"}}},
      {"agent.step_start", "S1", {{"title", "mock step"}, {"tool", "mock_tool"}}},
      {"tool.invoke",
       "S1",
       {{"args", {{"mode", "dry_run"}, {"target", "mock_target"}}}, {"tool", "mock_tool"}}},
      {"tool.result", "S1", {{"latency_ms", 12}, {"success", true}, {"tool", "mock_tool"}}},
      {"agent.step_end", "S1", {{"status", "ok"}}},
      {"agent.session_end", std::nullopt, {{"status", "completed"}}},
  };
  return events;
}

// Checks the nine lines of one mock run; answers its session id.
std::string check_mock_run(const std::vector<std::string>& raw, std::size_t first) {
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z)");
  const std::regex uuid(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

  json start = json::parse(raw.at(first));
  EXPECT_EQ(start["level"], "INFO");
  EXPECT_EQ(start["fields"]["event"], "app_start");
  EXPECT_EQ(start["fields"]["message"], "app started");
  EXPECT_EQ(start["fields"]["log_file"], "clicker.log.jsonl");
  EXPECT_EQ(start["fields"]["app_version"], PAVRO_VERSION);

  std::string session, agent_uid;
  for (std::size_t k = 0; k < mock_events().size(); ++k) {
    const Expected& want = mock_events()[k];
    const std::string& text = raw.at(first + 1 + k);
    json line = json::parse(text);
    SCOPED_TRACE(text);
    // Member order of the line itself.
    EXPECT_TRUE(text.starts_with(R"({"timestamp":")"));
    EXPECT_NE(text.find(R"(","level":"INFO","fields":{"event":")"), std::string::npos);
    EXPECT_TRUE(std::regex_match(line["timestamp"].get<std::string>(), time));

    json fields = line["fields"];
    EXPECT_EQ(fields["event"], want.event);
    EXPECT_EQ(fields["message"], "trace event");
    EXPECT_EQ(fields["run_id"], 1);
    EXPECT_EQ(fields["severity"], "info");
    EXPECT_EQ(fields["step_id"], want.step_id ? json(*want.step_id) : json(nullptr));
    EXPECT_TRUE(std::regex_match(fields["ts"].get<std::string>(), time));
    std::string this_session = fields["session_id"];
    EXPECT_TRUE(std::regex_match(this_session, uuid));
    std::string this_uid = fields["payload"]["agent_run_uid"];
    EXPECT_TRUE(std::regex_match(this_uid, uuid));
    if (k == 0) {
      session = this_session;
      agent_uid = this_uid;
      EXPECT_NE(session, agent_uid);
    }
    EXPECT_EQ(this_session, session);
    EXPECT_EQ(this_uid, agent_uid);
    json payload = fields["payload"];
    payload.erase("agent_run_uid");
    EXPECT_EQ(payload, want.payload);
    // Exactly these fields, in name order.
    std::vector<std::string> names;
    for (auto it = fields.begin(); it != fields.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"event", "message", "payload", "run_id",
                                               "session_id", "severity", "step_id", "ts"}));
  }
  return session;
}

TEST(PavroTraceMock, WritesTheMockRunAndASecondRunAppends) {
  testsupport::TempDir cwd, scratch;
  std::set<std::string> dates = {today()};

  ProcessRun first = run_pavro(cwd.path(), scratch.path(), {"--trace-mock"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  ProcessRun second = run_pavro(cwd.path(), scratch.path(), {"some", "--trace-mock", "args"});
  EXPECT_EQ(second.status, 0);
  dates.insert(today());

  fs::path file = the_log_file(cwd.path() / "logs", dates);
  auto lines = testsupport::read_lines(file);
  ASSERT_EQ(lines.size(), 18u);
  std::string session1 = check_mock_run(lines, 0);
  std::string session2 = check_mock_run(lines, 9);
  EXPECT_NE(session1, session2);
  EXPECT_NE(json::parse(lines[1])["fields"]["payload"]["agent_run_uid"],
            json::parse(lines[10])["fields"]["payload"]["agent_run_uid"]);
}

// "--help" and "--version" answer and end at once, without a display (run_pavro removes it)
// and without starting the application.
TEST(PavroCommandLine, HelpAndVersionPrintAndExitWithoutStarting) {
  testsupport::TempDir cwd, scratch;
  for (const char* help : {"--help", "-h"}) {
    ProcessRun run = run_pavro(cwd.path(), scratch.path(), {help});
    EXPECT_EQ(run.status, 0) << help << ": " << run.err;
    EXPECT_TRUE(run.out.starts_with("usage: pavro ")) << run.out;
    EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  ProcessRun version = run_pavro(cwd.path(), scratch.path(), {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, std::string("pavro ") + PAVRO_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  // Nothing of the application ran: no log folder, no trace.
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(PavroTraceMock, FailureIsPrintedAndEndsWithAFailureStatus) {
  testsupport::TempDir cwd, scratch;
  testsupport::write_file(cwd.path() / "logs", "not a folder");
  ProcessRun run = run_pavro(cwd.path(), scratch.path(), {"--trace-mock"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("mock trace failed: failed to create log directory \"" +
                                  (cwd.path() / "logs").string() + "\": "))
      << run.err;
  EXPECT_TRUE(run.err.ends_with("\n"));
}

TEST(PavroWithoutDisplay, TheApplicationCannotBeBuilt) {
  testsupport::TempDir cwd, scratch;
  ProcessRun run = run_pavro(cwd.path(), scratch.path(), {});
  EXPECT_EQ(run.status, 101);
  EXPECT_TRUE(run.err.starts_with("error: the application cannot be built: ")) << run.err;
  EXPECT_FALSE(fs::exists(cwd.path() / "logs"));
}

}  // namespace
