// The pavro-tool program itself on the session's display: its answer read through a pipe, a
// clean exit, and a clear error where no desktop can be used.
#include "x11/platform/x11_fixture.h"

#include <fcntl.h>
#include <poll.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_dir.h"

namespace x11test {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;  // as waitpid reports it
  std::string out;  // standard output, read through a pipe
  std::string err;  // standard error
};

// Runs pavro-tool with `args`, the environment changed by `env` (no value: unset), private
// settings, data and state folders, and its standard output and error read through pipes.
ToolRun run_tool(const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env) {
  static const testsupport::TempDir temp("pavro-tool-x11");
  const fs::path& home = temp.path();
  std::map<std::string, std::optional<std::string>> changes = {
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_STATE_HOME", (home / "state").string()},
  };
  for (const auto& [k, v] : env) changes[k] = v;
  std::vector<std::string> env_storage;
  for (char** e = environ; *e; ++e) {
    const std::string_view kv(*e);
    if (!changes.contains(std::string(kv.substr(0, kv.find('='))))) env_storage.emplace_back(kv);
  }
  for (const auto& [k, v] : changes)
    if (v) env_storage.push_back(k + "=" + *v);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage{PAVRO_TOOL};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  ToolRun r;
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, PAVRO_TOOL, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0 && poll(fds, 2, 30000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  waitpid(pid, &r.status, 0);
  return r;
}

std::string describe(const ToolRun& r) {
  std::string how = WIFEXITED(r.status)     ? "exit " + std::to_string(WEXITSTATUS(r.status))
                    : WIFSIGNALED(r.status) ? "signal " + std::to_string(WTERMSIG(r.status))
                                            : "status " + std::to_string(r.status);
  return how + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

bool exited_with(const ToolRun& r, int code) {
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

class PavroToolX11 : public X11Test {};

TEST_F(PavroToolX11, AnswersThroughAPipeAndExitsCleanly) {
  auto t = start_target({.title = "Tool target", .geometry = "300x200+200+150"});
  const std::string window =
      "{\"hwnd\": " + std::to_string(t->window()) + ", \"pid\": " + std::to_string(t->pid()) + "}";
  const std::vector<std::string> calls[] = {
      {"--no-trace", "wait", "{\"ms\": 1}"},
      {"--no-trace", "focus_window", "{\"window\": " + window + "}"},
      {"--no-trace", "--window", window, "read_screen", "{\"mode\": \"window\"}"},
  };
  for (const auto& args : calls) {
    SCOPED_TRACE(args[1]);
    const ToolRun r = run_tool(args, {});
    ASSERT_TRUE(exited_with(r, 0)) << describe(r);
    const auto answer = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << describe(r);
    EXPECT_EQ(answer.value("success", false), true) << describe(r);
  }

  const ToolRun list = run_tool({"--list"}, {});
  ASSERT_TRUE(exited_with(list, 0)) << describe(list);
  std::istringstream lines(list.out);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
    ++count;
  }
  EXPECT_GE(count, 12u);
}

// OpenCV and the libraries it brings are mapped only by a tool that matches an image: the
// dynamic loader's own account of every object it opens (LD_DEBUG=files) names none of them
// for the pointer, capture and template tools, and names them for locate_target.
TEST_F(PavroToolX11, OnlyMatchingLoadsTheImageLibrary) {
  auto t = start_target({.title = "Match target", .geometry = "300x200+200+150"});
  const std::map<std::string, std::optional<std::string>> env = {{"LD_DEBUG", "files"}};
  auto call = [&](const std::vector<std::string>& args) {
    ToolRun r = run_tool(args, env);
    EXPECT_TRUE(exited_with(r, 0)) << describe(r);
    auto answer = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_TRUE(!answer.is_discarded() && answer.value("success", false)) << describe(r);
    return std::pair{r.err, answer.is_discarded() ? nlohmann::json() : answer["data"]};
  };
  auto loads_opencv = [](const std::string& err) {
    return err.find("libopencv_core") != std::string::npos;
  };

  const auto [move_err, moved] =
      call({"--no-trace", "mouse_move", R"({"window": {}, "x": 320, "y": 240})"});
  EXPECT_FALSE(loads_opencv(move_err)) << move_err;
  EXPECT_NE(move_err.find("libX11"), std::string::npos) << "the account names what is loaded";

  const auto [shot_err, shot] =
      call({"--no-trace", "--window", "{}", "read_screen", R"({"mode": "fullscreen"})"});
  EXPECT_FALSE(loads_opencv(shot_err)) << shot_err;
  const std::string image_ref = shot.value("image_ref", "");
  ASSERT_FALSE(image_ref.empty());

  // Around the middle of the target, where its four colours and the square meet.
  const nlohmann::json crop = {{"rect", {{"x", 310}, {"y", 210}, {"w", 80}, {"h", 80}}},
                               {"image_ref", image_ref},
                               {"name", "probe"}};
  const auto [tpl_err, tpl] = call({"--no-trace", "capture_template", crop.dump()});
  EXPECT_FALSE(loads_opencv(tpl_err)) << tpl_err;
  const std::string template_ref = tpl.value("template_ref", "");
  ASSERT_FALSE(template_ref.empty());

  const nlohmann::json locate = {
      {"mode", "template"}, {"image_ref", image_ref}, {"template_id", template_ref}};
  const auto [match_err, found] = call({"--no-trace", "locate_target", locate.dump()});
  EXPECT_TRUE(loads_opencv(match_err));
  EXPECT_NE(match_err.find("libpavro-matcher.so"), std::string::npos);
  EXPECT_EQ(found["rect"], nlohmann::json({{"x", 310}, {"y", 210}, {"w", 80}, {"h", 80}}))
      << found.dump();
}

// Without PAVRO_PLATFORM=sim, a display that cannot be used is an error that names it;
// nothing reports success on a simulated desktop.
TEST_F(PavroToolX11, NoUsableDisplayIsAClearErrorNotTheSimulatedDesktop) {
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    int exit_code;
    std::string mentions;
  };
  const Case cases[] = {
      {{{"DISPLAY", std::nullopt}, {"PAVRO_PLATFORM", std::nullopt}}, 2, "DISPLAY is not set"},
      {{{"DISPLAY", ":4242"}, {"PAVRO_PLATFORM", std::nullopt}}, 2, ":4242"},
      {{{"DISPLAY", ":4242"}, {"PAVRO_PLATFORM", "x11"}}, 2, ":4242"},
      {{{"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"PAVRO_PLATFORM", std::nullopt}},
       2,
       "X11 windows"},
      {{{"DISPLAY", std::nullopt}, {"PAVRO_PLATFORM", "sim"}}, 0, ""},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool({"--no-trace", "wait", "{\"ms\": 1}"}, c.env);
    SCOPED_TRACE(describe(r));
    EXPECT_TRUE(exited_with(r, c.exit_code));
    if (c.exit_code != 0) {
      EXPECT_TRUE(r.out.empty());
      EXPECT_NE(r.err.find(c.mentions), std::string::npos);
    }
  }
}

// The exit status says whose fault a failure is: 2 for a call that is not one (an unknown
// tool, arguments that are not JSON), 1 for a tool that refused its arguments or failed, with
// the refused argument named on standard error. A coordinate beyond 32 bits is refused: cut to
// its low bits it used to click at 300 and answer success.
TEST_F(PavroToolX11, ExitStatusAndTheRefusedArgument) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string error_code;  // in the answer on standard output; none for a usage error
    std::string mentions;    // on standard error
  };
  const std::string window = "\"window\": {}";
  const Case cases[] = {
      {{"no_such_tool", "{}"}, 2, "", "unknown tool 'no_such_tool'"},
      {{"no_such_tool"}, 2, "", "unknown tool 'no_such_tool'"},
      {{"click", "{not json"}, 2, "", "not JSON"},
      {{"click", "{" + window + ", \"x\": 4294967596, \"y\": 300}"},
       1,
       "INVALID_PARAMS",
       "click: INVALID_PARAMS: x: must be an integer within the signed 32-bit range"},
      {{"mouse_move", "{" + window + ", \"x\": 300, \"y\": -4294966996}"},
       1,
       "INVALID_PARAMS",
       "y: must be an integer within the signed 32-bit range"},
      {{"mouse_move", "{" + window + ", \"x\": 99999, \"y\": 300}"},
       1,
       "INVALID_PARAMS",
       "point (99999, 300) is off every display"},
      {{"click", "{" + window + ", \"x\": 10.5, \"y\": 300}"},
       1,
       "MISSING_X",
       "x: must be an integer, not 10.5"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--no-trace"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = run_tool(args, {});
    SCOPED_TRACE(describe(r));
    EXPECT_TRUE(exited_with(r, c.exit_code));
    EXPECT_NE(r.err.find(c.mentions), std::string::npos);
    if (c.error_code.empty()) {
      EXPECT_TRUE(r.out.empty());
      continue;
    }
    const auto answer = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(answer.is_discarded());
    EXPECT_EQ(answer.value("success", true), false);
    EXPECT_EQ(answer.value("error_code", ""), c.error_code);
    EXPECT_EQ(answer["data"], nlohmann::json::object());
  }
}

}  // namespace
}  // namespace x11test
