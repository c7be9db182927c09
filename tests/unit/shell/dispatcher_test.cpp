#include "shell/dispatcher.h"

#include <atomic>
#include <future>
#include <thread>

#include "shell/commands.h"
#include "shell_fixture.h"

namespace {

using framework::CommandCall;
using framework::CommandReply;
using shell::Callers;
using shell::Mode;
using shell::Needs;
using shell_test::ShellTest;

// A call and the answer it got, if any.
struct Sent {
  bool handled = false;
  std::optional<CommandReply> reply;
};

class DispatcherTest : public ShellTest {
 protected:
  // The application's table plus rows that exercise the argument rules.
  shell::CommandTable table() {
    shell::CommandTable t = shell::application_commands();
    t.add(shell::command(
        "probe_two_args", Mode::Sync, shell::kPages, {},
        [this](shell::Context&, std::int32_t x, std::optional<std::string> source) {
          seen_x = x;
          seen_source = source;
          ++runs;
          return shell::ok_null();
        },
        shell::arg<std::int32_t>("x"), shell::opt_arg<std::string>("source")));
    t.add(shell::command(
        "probe_unsigned", Mode::Async, shell::kPages, {},
        [](shell::Context&, std::optional<std::uint64_t> ms) {
          return shell::ok_json(ms ? framework::Json(*ms) : framework::Json("none"));
        },
        shell::opt_arg<std::uint64_t>("durationMs")));
    t.add(shell::command("probe_backend_only", Mode::Sync, shell::kBackendOnly, {},
                         [](shell::Context&) { return shell::ok_null(); }));
    // Names shorter and longer than any of the application's own.
    for (const char* name : {"ping", "probe_a_name_longer_than_thirty_five_letters"}) {
      t.add(shell::command(name, Mode::Sync, shell::kPages, {},
                           [name](shell::Context&) { return shell::ok_json(name); }));
    }
    return t;
  }

  Sent call(std::string name, std::optional<nlohmann::json> args, std::string window = "new",
            std::string origin = "app://localhost") {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandCall c;
    c.name = std::move(name);
    c.args = std::move(args);
    c.window_label = std::move(window);
    c.origin = std::move(origin);
    c.respond = [promise](CommandReply reply) { promise->set_value(std::move(reply)); };
    Sent sent;
    sent.handled = dispatcher->dispatch(c);
    if (sent.handled && future.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
      sent.reply = future.get();
    }
    return sent;
  }

  void SetUp() override {
    started();
    dispatcher.emplace(*shell_, table());
  }
  void TearDown() override { dispatcher.reset(); }

  std::optional<shell::Dispatcher> dispatcher;
  std::optional<std::int32_t> seen_x;
  std::optional<std::string> seen_source;
  int runs = 0;
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  EXPECT_TRUE(call("exit_app", nlohmann::json::object()).handled);
  EXPECT_EQ(app->exit_code(), 0);
  for (const char* name : {"exit_ap", "Exit_app", "exit_app ", " exit_app", "", "get_config2",
                           "a_name_far_longer_than_any_command_there_is"}) {
    SCOPED_TRACE(name);
    Sent sent = call(name, nlohmann::json::object());
    EXPECT_FALSE(sent.handled);
    EXPECT_FALSE(sent.reply);
  }
  EXPECT_EQ(framework::command_not_found("exit_ap"), "Command exit_ap not found");

  // A row is found by its name whatever its length.
  for (const char* name : {"ping", "probe_a_name_longer_than_thirty_five_letters"}) {
    SCOPED_TRACE(name);
    Sent sent = call(name, nlohmann::json::object());
    EXPECT_TRUE(sent.handled);
    ASSERT_TRUE(sent.reply);
    EXPECT_EQ(sent.reply->json, nlohmann::json(name).dump());
  }
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheFirstBadArgumentOnly) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> args;
    std::string error;  // the JSON text answered
  };
  const std::string bytes =
      "invalid args `x` for command `probe_two_args`: command probe_two_args expected a value "
      "for key x but the IPC call used a bytes payload";
  std::vector<Case> cases = {
      {"missing", nlohmann::json::object(),
       "invalid args `x` for command `probe_two_args`: command probe_two_args missing required "
       "key x"},
      {"array payload", nlohmann::json::array({1, 2}),
       "invalid args `x` for command `probe_two_args`: command probe_two_args missing required "
       "key x"},
      {"null where required", nlohmann::json{{"x", nullptr}}, ""},
      {"out of range", nlohmann::json{{"x", 2147483648LL}}, ""},
      {"both bad: only the first", nlohmann::json{{"x", "1"}, {"source", 5}}, ""},
      {"second bad", nlohmann::json{{"x", 1}, {"source", 5}}, ""},
      {"bytes", std::nullopt, bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sent sent = call("probe_two_args", c.args);
    ASSERT_TRUE(sent.handled);
    ASSERT_TRUE(sent.reply);
    EXPECT_FALSE(sent.reply->ok);
    auto text = nlohmann::json::parse(sent.reply->json).get<std::string>();
    if (!c.error.empty()) {
      EXPECT_EQ(text, c.error);
    } else if (std::string(c.name) == "second bad") {
      EXPECT_TRUE(
          text.starts_with("invalid args `source` for command `probe_two_args`: "
                           "invalid type: integer `5`, expected "))
          << text;
    } else {
      EXPECT_TRUE(text.starts_with("invalid args `x` for command `probe_two_args`: ")) << text;
    }
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, OptionalArgumentsMayBeAbsentOrNull) {
  for (auto args : {nlohmann::json{{"x", -5}}, nlohmann::json{{"x", -5}, {"source", nullptr}}}) {
    Sent sent = call("probe_two_args", args);
    ASSERT_TRUE(sent.reply);
    EXPECT_EQ(sent.reply->json, "null");
    EXPECT_EQ(seen_x, -5);
    EXPECT_FALSE(seen_source);
  }
  Sent sent = call("probe_two_args", nlohmann::json{{"x", 7}, {"source", "menu"}});
  ASSERT_TRUE(sent.reply);
  EXPECT_EQ(seen_source, "menu");
}

TEST_F(DispatcherTest, CommandsWithoutArgumentsRunWithAnyPayload) {
  for (std::optional<nlohmann::json> args :
       {std::optional(nlohmann::json::object()), std::optional(nlohmann::json::array()),
        std::optional<nlohmann::json>()}) {
    Sent sent = call("get_status", args);
    ASSERT_TRUE(sent.reply);
    EXPECT_TRUE(sent.reply->ok);
    EXPECT_EQ(sent.reply->json, R"({"status":"Idle","reason":null})");
  }
}

TEST_F(DispatcherTest, AsynchronousRowsAnswerFromTheWorkers) {
  Sent sent = call("probe_unsigned", nlohmann::json{{"durationMs", 250}});
  ASSERT_TRUE(sent.reply);
  EXPECT_EQ(sent.reply->json, "250");
  sent = call("probe_unsigned", nlohmann::json::object());
  ASSERT_TRUE(sent.reply);
  EXPECT_EQ(sent.reply->json, R"("none")");
  sent = call("probe_unsigned", nlohmann::json{{"durationMs", -1}});
  ASSERT_TRUE(sent.reply);
  EXPECT_FALSE(sent.reply->ok);
  EXPECT_NE(sent.reply->json.find("invalid args `durationMs` for command `probe_unsigned`"),
            std::string::npos);
}

TEST_F(DispatcherTest, WindowsMayCallOnlyTheirCommands) {
  struct Case {
    const char* command;
    const char* window;
    const char* origin;
    bool allowed;
  } cases[] = {
      {"get_status", "new", "app://localhost", true},
      {"get_status", "fx_overlay", "app://localhost", true},
      {"submit_fx_capture_rect", "fx_overlay", "app://localhost", true},
      {"exit_app", "fx_overlay", "app://localhost", false},
      {"set_auto_update_enabled", "fx_overlay", "app://localhost", false},
      {"probe_backend_only", "new", "app://localhost", false},
      {"probe_backend_only", "fx_overlay", "app://localhost", false},
      {"get_status", "new", "https://example.invalid", false},
      {"get_status", "some_other_window", "app://localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.window + " at " + c.origin);
    nlohmann::json args = {{"rect", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}};
    Sent sent = call(c.command, args, c.window, c.origin);
    ASSERT_TRUE(sent.handled);
    ASSERT_TRUE(sent.reply);
    EXPECT_EQ(sent.reply->ok, c.allowed) << sent.reply->json;
  }
  EXPECT_FALSE(app->exit_code());  // the refused exit did nothing
}

TEST_F(DispatcherTest, ListsStrategiesAndSetsTheUpdatePreference) {
  Sent sent = call("list_strategies", nlohmann::json::object());
  ASSERT_TRUE(sent.reply);
  auto list = nlohmann::json::parse(sent.reply->json);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "fixed_interval");
  EXPECT_TRUE(sent.reply->json.starts_with(R"([{"id":"fixed_interval","name":)"));

  sent = call("set_auto_update_enabled", nlohmann::json::object());
  ASSERT_TRUE(sent.reply);
  EXPECT_EQ(nlohmann::json::parse(sent.reply->json),
            "invalid args `enabled` for command `set_auto_update_enabled`: command "
            "set_auto_update_enabled missing required key enabled");
  sent = call("set_auto_update_enabled", nlohmann::json{{"enabled", true}});
  ASSERT_TRUE(sent.reply);
  EXPECT_EQ(sent.reply->json, "null");
  EXPECT_TRUE(shell_->updater()->auto_update_enabled.load());
}

TEST_F(DispatcherTest, GetConfigAnswersTheSettingsRecord) {
  Sent sent = call("get_config", nlohmann::json::object());
  ASSERT_TRUE(sent.reply);
  EXPECT_TRUE(sent.reply->json.starts_with(R"({"behavior":)")) << sent.reply->json;
  EXPECT_NE(sent.reply->json.find(R"("preference":)"), std::string::npos);
}

TEST_F(ShellTest, MissingStateIsAnErrorNamingIt) {
  shell::Shell& s = make_shell();  // no set-up: nothing registered
  shell::Dispatcher d(s, shell::application_commands());
  std::optional<CommandReply> reply;
  CommandCall c;
  c.name = "get_status";
  c.window_label = "new";
  c.respond = [&](CommandReply r) { reply = std::move(r); };
  ASSERT_TRUE(d.dispatch(c));
  ASSERT_TRUE(reply);
  EXPECT_EQ(nlohmann::json::parse(reply->json),
            "state `ClickController` is not available for command `get_status`");
}

// At exit the dispatcher goes before the shell and its worker pool: the pool stops first, so
// no queued call runs a row of a table that is gone.
TEST_F(ShellTest, ClosingTheDispatcherStopsTheWorkersFirst) {
  shell::Shell& s = started();  // two workers
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0}, late{0};
  shell::CommandTable t;
  t.add(shell::command("probe_blocking", Mode::Async, shell::kPages, {},
                       [released, &entered](shell::Context&) {
                         ++entered;
                         released.wait();
                         return shell::ok_null();
                       }));
  t.add(shell::command("probe_late", Mode::Async, shell::kPages, {}, [&late](shell::Context&) {
    ++late;
    return shell::ok_null();
  }));
  auto d = std::make_unique<shell::Dispatcher>(s, std::move(t));
  std::atomic<int> answered{0};
  auto dispatch = [&](const char* name) {
    CommandCall c;
    c.name = name;
    c.window_label = "new";
    c.respond = [&answered](CommandReply) { ++answered; };
    ASSERT_TRUE(d->dispatch(c));
  };
  dispatch("probe_blocking");
  dispatch("probe_blocking");
  ASSERT_TRUE(eventually([&] { return entered == 2; }));
  dispatch("probe_late");  // queued behind the two running calls

  std::thread closing([&] { d.reset(); });
  // The pool stops (refuses work) while the running calls still run...
  EXPECT_TRUE(eventually([&] { return !s.pool().post([] {}); }));
  release.set_value();
  closing.join();
  // ...which finish and answer; the queued one never runs.
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(late, 0);
}

// The shell owns the dispatcher the pages call; when the shell goes, the command workers stop
// first: a running call finishes and answers, a queued one never runs, and the recorder is
// shut down only after that.
TEST_F(ShellTest, TheShellOwnsTheDispatcherAndStopsItsWorkersFirst) {
  shell::Shell& s = started();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0}, late{0}, answered{0};
  std::atomic<bool> recorder_idle_when_answered{false};
  shell::CommandTable t;
  t.add(shell::command("probe_blocking", Mode::Async, shell::kPages, {},
                       [released, &entered, &recorder_idle_when_answered](shell::Context& ctx) {
                         ++entered;
                         released.wait();
                         // The recorder is still there to use: it goes after the workers.
                         recorder_idle_when_answered = !ctx.shell.recorder()->is_busy();
                         return shell::ok_null();
                       }));
  t.add(shell::command("probe_late", Mode::Async, shell::kPages, {}, [&late](shell::Context&) {
    ++late;
    return shell::ok_null();
  }));
  shell::Dispatcher& d = s.install_commands(std::move(t));
  EXPECT_EQ(&s.install_commands(shell::CommandTable{}), &d);  // the first one stays
  auto dispatch = [&](const char* name) {
    CommandCall c;
    c.name = name;
    c.window_label = "new";
    c.respond = [&answered](CommandReply) { ++answered; };
    ASSERT_TRUE(d.dispatch(c));
  };
  dispatch("probe_blocking");
  dispatch("probe_blocking");
  ASSERT_TRUE(eventually([&] { return entered == 2; }));  // both workers busy
  dispatch("probe_late");

  std::thread closing([&] { shell_.reset(); });
  ASSERT_TRUE(eventually([&] { return !s.pool().post([] {}); }));  // the workers stop first
  release.set_value();
  closing.join();
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(late, 0);
  EXPECT_TRUE(recorder_idle_when_answered);
}

}  // namespace
