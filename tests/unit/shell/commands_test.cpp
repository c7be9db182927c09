// The application's commands through the dispatcher: every name of the table with good and
// bad arguments, the orders of checks of the settings, click-run and recording commands, and
// the asynchronous rows answering from their tasks.
#include <algorithm>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <utility>

#include "runtime/flags.h"
#include "shell/commands.h"
#include "shell/dispatcher.h"
#include "shell/feedback.h"
#include "shell_fixture.h"
#include "updater/endpoints.h"

namespace {

using framework::CommandCall;
using framework::CommandReply;
using nlohmann::json;
using platform::Permission;
using shell_test::ShellTest;

// Every command of the application, and which of them run as tasks.
const std::set<std::string> kAsync = {
    "check_update",     "download_update",   "download_and_install",
    "submit_feedback",  "pick_target_once",  "cancel_pick_target",
    "run_runtime_task", "stop_runtime_task", "diagnose_keyboard_hook"};
const std::set<std::string> kAllCommands = {"get_config",
                                            "set_config",
                                            "get_status",
                                            "start_click",
                                            "start_click_unlimited",
                                            "stop_click",
                                            "stop_panic",
                                            "get_target_spec",
                                            "set_target_spec",
                                            "get_strategy",
                                            "set_strategy",
                                            "list_strategies",
                                            "list_intents",
                                            "get_current_intent",
                                            "get_intent_summary",
                                            "set_current_intent",
                                            "list_screens",
                                            "get_window_guard_for_point",
                                            "pick_target_once",
                                            "cancel_pick_target",
                                            "get_cursor_position",
                                            "get_mouse_move_tick",
                                            "capture_template",
                                            "delete_template",
                                            "show_fx_capture_overlay",
                                            "hide_fx_capture_overlay",
                                            "submit_fx_capture_rect",
                                            "run_runtime_task",
                                            "stop_runtime_task",
                                            "start_recording",
                                            "stop_recording",
                                            "push_recording_event",
                                            "start_recording_replay",
                                            "stop_recording_replay",
                                            "get_run_state",
                                            "load_recordings",
                                            "save_recordings",
                                            "diagnose_keyboard_hook",
                                            "set_hotkey_capture_mode",
                                            "take_hotkey_register_failures",
                                            "check_accessibility_permission",
                                            "check_screen_recording_permission",
                                            "check_input_monitoring_permission",
                                            "request_accessibility_permission",
                                            "request_screen_recording_permission",
                                            "request_input_monitoring_permission",
                                            "open_accessibility_settings",
                                            "open_screen_recording_settings",
                                            "open_input_monitoring_settings",
                                            "get_function_key_mode",
                                            "get_platform",
                                            "get_os_version",
                                            "get_install_channel",
                                            "open_external_url",
                                            "open_log_dir",
                                            "open_mini_window",
                                            "minimize_to_tray",
                                            "exit_app",
                                            "submit_feedback",
                                            "feedback_configured",
                                            "check_update",
                                            "download_update",
                                            "download_and_install",
                                            "set_auto_update_enabled",
                                            "set_updater_endpoints",
                                            "updater_configured",
                                            "usage_analytics_enabled",
                                            "send_usage_event"};

class CommandsTest : public ShellTest {
 protected:
  void SetUp() override {
    started();
    dispatcher.emplace(*shell_, shell::application_commands());
    // The simulated clock runs a run's time limit out at once: runs here have none (a page
    // cannot clear the limit; null in set_config leaves it as it is).
    auto live = shell_->click()->lock_config();
    ASSERT_TRUE(live);
    (*live)->behavior.max_duration_ms.reset();
  }
  void TearDown() override {
    (void)call("stop_click");
    (void)call("stop_recording");
    dispatcher.reset();
    // Bound hotkeys hold the application handle: let it go with the test.
    (void)app->shortcuts().unregister_all();
  }

  // Sends a call from the main window's page; answers the reply, or nothing when none came
  // within 5 s. `handled` tells whether the dispatcher took it.
  std::optional<CommandReply> call(std::string name, std::optional<json> args = json::object(),
                                   bool* handled = nullptr, std::string window = "new") {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandCall c;
    c.name = std::move(name);
    c.args = std::move(args);
    c.window_label = std::move(window);
    c.origin = "app://localhost";
    c.respond = [promise](CommandReply reply) { promise->set_value(std::move(reply)); };
    bool taken = dispatcher->dispatch(c);
    if (handled) *handled = taken;
    if (!taken || future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return std::nullopt;
    }
    return future.get();
  }

  // The answer's JSON value; fails the test when the call was refused or got no answer.
  json ok(std::string name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply && reply->ok) << name << ": " << (reply ? reply->json : "no answer");
    return reply ? json::parse(reply->json) : json();
  }
  // The error's JSON value; fails the test when the call succeeded.
  json error(std::string name, json args = json::object()) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply && !reply->ok) << name << ": " << (reply ? reply->json : "no answer");
    return reply ? json::parse(reply->json) : json();
  }

  json settings_file() const {
    std::ifstream in(shell_->config_path);
    return json::parse(in);
  }
  std::shared_ptr<framework::fake::FakeWindow> main_window() const {
    return app->fake_window(shell::kMainLabel);
  }
  std::size_t count(std::string_view event) const {
    auto names = events();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), event));
  }

  std::optional<shell::Dispatcher> dispatcher;
};

TEST_F(CommandsTest, TheTableHoldsEveryCommandAndNoOther) {
  const shell::CommandTable& table = dispatcher->table();
  std::set<std::string> registered;
  for (const auto& name : table.names()) registered.insert(name);
  for (const auto& name : kAllCommands) {
    SCOPED_TRACE(name);
    const shell::CommandRow* row = table.find(name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mode == shell::Mode::Async, kAsync.contains(name));
  }
  for (const auto& name : registered) EXPECT_TRUE(kAllCommands.contains(name)) << name;
  // The 61 commands the pages know, the two that carry usage events, the two that tell
  // whether the build has a release endpoint and a feedback service, the run state a page
  // that loads asks for, and the kept recordings on disk.
  EXPECT_EQ(kAllCommands.size(), 68u);

  for (const char* name : {"Exit_app", "exit_app ", "get_config ", " get_status", "getConfig",
                           "start-click", "stop_clicks", "set_config\n", "check_updates"}) {
    SCOPED_TRACE(name);
    bool handled = true;
    EXPECT_FALSE(call(name, json::object(), &handled));
    EXPECT_FALSE(handled);
  }
}

// One call and the form of its answer.
struct Expect {
  const char* command;
  json args;
  bool ok;
  std::string want;  // the answer's JSON text, or the beginning of the error text
};

TEST_F(CommandsTest, EachRowAnswersItsFormForGoodAndBadArguments) {
  const std::string bad = "invalid args `";
  std::vector<Expect> cases = {
      {"get_config", {}, true, R"({"behavior":{"intervalMs":)"},
      {"set_config",
       {{"behavior", 1}, {"preference", 1}},
       false,
       "invalid args `behavior` for command `set_config`: "},
      {"set_config", {{"behavior", {{"intervalMs", "fast"}}}}, false, bad + "behavior`"},
      {"get_status", {}, true, R"({"status":"Idle","reason":null})"},
      {"stop_click",
       {{"source", 5}},
       false,
       "invalid args `source` for command `stop_click`: invalid type: integer `5`, expected "},
      {"stop_click", {{"source", nullptr}}, true, R"({"status":"Stopped","reason":null})"},
      {"stop_panic", {}, true, R"({"status":"Stopped","reason":"panic_hotkey"})"},
      {"list_intents", {}, true, R"([{"intentId":)"},
      {"get_current_intent", {}, true, R"({"intentId":null,"summary":)"},
      {"get_intent_summary", {}, true, R"({"intentId":null,"summary":)"},
      {"set_current_intent",
       {},
       false,
       "invalid args `intentId` for command `set_current_intent`: command set_current_intent "
       "missing required key intentId"},
      {"set_current_intent", {{"intentId", "no_such"}}, false, "intent not found: no_such"},
      {"get_target_spec", {}, true, R"("None")"},
      {"set_target_spec", {{"spec", "Sideways"}}, false, bad + "spec`"},
      {"set_target_spec", {{"spec", {{"ScreenPoint", {{"x", 5}, {"y", 6}}}}}}, true, "null"},
      {"get_strategy", {}, true, R"({"id":"fixed_interval","params":)"},
      {"set_strategy",
       {{"strategy", {{"id", "fixed_interval"}, {"params", {{"intervalMs", 5}}}}}},
       false,
       "invalid strategy: "},
      {"set_strategy", {}, false, bad + "strategy`"},
      {"list_strategies", {}, true, R"([{"id":"fixed_interval",)"},
      {"list_screens", {}, true, R"([{"id":)"},
      {"get_window_guard_for_point", {{"x", 2147483648LL}, {"y", 0}}, false, bad + "x`"},
      {"get_window_guard_for_point", {{"x", -5}, {"y", 10}}, true, "null"},
      {"pick_target_once", {{"captureSnapshot", "yes"}}, false, bad + "captureSnapshot`"},
      {"pick_target_once",
       {{"windowAnchored", nullptr}},
       false,
       "target picking is only supported on Windows for now"},
      {"cancel_pick_target", {}, true, "null"},
      {"stop_runtime_task", {}, true, "null"},
      {"run_runtime_task", {}, false, bad + "taskInput`"},
      {"stop_recording", {}, false, "recording not active"},
      {"stop_recording_replay", {{"source", "toolbar"}}, false, "replay not active"},
      {"push_recording_event", {}, false, bad + "event`"},
      {"start_recording_replay",
       {{"request", {{"events", json::array()}}}},
       false,
       bad + "request`"},
      {"start_recording", {{"options", 3}}, false, bad + "options`"},
      {"diagnose_keyboard_hook", {{"durationMs", -1}}, false, bad + "durationMs`"},
      {"diagnose_keyboard_hook", {}, false, "unsupported"},
      {"set_hotkey_capture_mode", {}, false, bad + "enabled`"},
      {"set_hotkey_capture_mode", {{"enabled", false}}, true, "null"},
      {"take_hotkey_register_failures", {}, true, "[]"},
      {"set_auto_update_enabled", {{"enabled", true}}, true, "null"},
      {"show_fx_capture_overlay", {}, true, "null"},
      {"hide_fx_capture_overlay", {}, true, "null"},
      {"submit_fx_capture_rect",
       {{"rect", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}},
       true,
       "null"},
      {"open_mini_window", {}, true, "null"},
      {"get_platform", {}, true, R"("linux")"},
      {"get_os_version", {}, true, "null"},
      {"get_install_channel", {}, true, "null"},
      {"get_function_key_mode", {}, true, R"({"platform":"linux","fKeysAreStandard":true})"},
      {"get_cursor_position", {}, true, R"({"x":)"},
      {"get_mouse_move_tick", {}, false, R"({"error_code":"unsupported"})"},
      {"check_accessibility_permission", {}, true, "true"},
      {"check_screen_recording_permission", {}, true, "true"},
      {"check_input_monitoring_permission", {}, true, "true"},
      {"request_accessibility_permission", {}, true, "true"},
      {"request_screen_recording_permission", {}, true, "true"},
      {"request_input_monitoring_permission", {}, true, "true"},
      {"open_accessibility_settings", {}, false, ""},
      {"open_screen_recording_settings", {}, false, ""},
      {"open_input_monitoring_settings", {}, false, ""},
      {"delete_template",
       {},
       false,
       "invalid args `templateRef` for command `delete_template`: command delete_template "
       "missing required key templateRef"},
      {"delete_template", {{"templateRef", "templates/never-made.png"}}, true, "null"},
      {"capture_template", {}, false, bad + "input`"},
      {"open_external_url", {}, false, bad + "url`"},
      {"open_external_url", {{"url", "javascript:alert(1)"}}, false, ""},
      {"minimize_to_tray", {}, true, "null"},
  };
  (void)call("take_hotkey_register_failures");
  for (const Expect& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto reply = call(c.command, c.args.is_null() ? json::object() : c.args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ok, c.ok) << reply->json;
    if (c.ok) {
      EXPECT_TRUE(reply->json.starts_with(c.want)) << reply->json;
    } else if (c.want.starts_with("{")) {
      EXPECT_EQ(reply->json, c.want);  // an error record, not a text
    } else {
      ASSERT_TRUE(json::parse(reply->json).is_string()) << reply->json;
      EXPECT_TRUE(json::parse(reply->json).get<std::string>().starts_with(c.want)) << reply->json;
    }
  }
  // set_target_spec stored the point and get_target_spec reads it back.
  json point = ok("get_target_spec")["ScreenPoint"];
  EXPECT_EQ(point["x"], 5);
  EXPECT_EQ(point["y"], 6);
  // The updater's endpoints are not a page's to set.
  auto refused = call("set_updater_endpoints", json{{"endpoints", "https://elsewhere"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
}

// Points the updater of a test build at a release endpoint while it lives (a build without
// the test hooks ignores it).
struct ReleaseEndpointForTest {
  explicit ReleaseEndpointForTest(const char* url) {
    ::setenv("PAVRO_UPDATER_RELEASE_URL", url, 1);
  }
  ~ReleaseEndpointForTest() { ::unsetenv("PAVRO_UPDATER_RELEASE_URL"); }
};

TEST_F(CommandsTest, ABuildWithoutAReleaseEndpointChecksNothing) {
  if (!updater::release_api_base().empty()) GTEST_SKIP() << "this build has a release endpoint";
  EXPECT_EQ(ok("updater_configured"), false);
  EXPECT_EQ(error("check_update"), json({{"error_code", "UPDATER_NOT_CONFIGURED"}}));
  EXPECT_FALSE(shell_->updater()->checking.active());
#ifdef PAVRO_TEST_HOOKS
  ReleaseEndpointForTest endpoint("https://127.0.0.1:1/releases/latest");
  EXPECT_EQ(ok("updater_configured"), true);
#endif
}

// The feedback form of a build without a feedback service says so; a send that comes anyway
// is answered without looking anything up.
TEST_F(CommandsTest, ABuildWithoutAFeedbackServiceSendsNothing) {
  if (!shell::default_feedback_options().url.empty()) {
    GTEST_SKIP() << "this build has a feedback service";
  }
  EXPECT_EQ(ok("feedback_configured"), false);
  const json payload = {
      {"message", "m"}, {"email", "a@example.org"}, {"properties", json::object()}};
  EXPECT_EQ(error("submit_feedback", {{"payload", payload}}),
            std::string(shell::kFeedbackUnavailable));
#ifdef PAVRO_TEST_HOOKS
  env["PAVRO_FEEDBACK_URL"] = "https://127.0.0.1:1/feedback";
  EXPECT_EQ(ok("feedback_configured"), true);
#endif
}

TEST_F(CommandsTest, AsynchronousRowsAnswerOnlyAfterTheirTaskRan) {
  ReleaseEndpointForTest endpoint("https://127.0.0.1:1/releases/latest");
  // A test build points the updater at that endpoint; any other build has none.
  const bool endpoint_set = !updater::release_api_base().empty();
  // The updater's network work is already claimed, so its rows answer without a transfer;
  // a running click run refuses an install.
  ASSERT_TRUE(shell_->updater()->checking.try_claim());
  ASSERT_TRUE(shell_->updater()->downloading.try_claim());
  ok("start_click");

  // Both workers held: an asynchronous call is taken but not answered. They are let go
  // however the test ends, and the latches live as long as the tasks that wait on them: a
  // worker may wake from its wait only after the test has returned.
  auto hold = std::make_shared<std::latch>(1);
  auto held = std::make_shared<std::latch>(2);
  bool let_go = false;
  auto release = [&] {
    if (!std::exchange(let_go, true)) hold->count_down();
  };
  const std::shared_ptr<void> on_exit(nullptr, [&](void*) { release(); });
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(shell_->pool().post([hold, held] {
      held->count_down();
      hold->wait();
    }));
  }
  held->wait();

  struct Pending {
    std::string name;
    std::future<CommandReply> answer;
  };
  std::vector<Pending> pending;
  const std::vector<std::pair<std::string, json>> rows = {
      {"check_update", {}},
      {"download_update", {}},
      {"download_and_install", {}},
      {"pick_target_once", {}},
      {"cancel_pick_target", {}},
      {"stop_runtime_task", {{"source", "test"}}},
      {"diagnose_keyboard_hook", {{"durationMs", 10}}},
      {"run_runtime_task", {}},
      {"submit_feedback", {}},
  };
  for (const auto& [name, args] : rows) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    pending.push_back({name, promise->get_future()});
    CommandCall c;
    c.name = name;
    c.args = args;
    c.window_label = "new";
    c.origin = "app://localhost";
    c.respond = [promise](CommandReply reply) { promise->set_value(std::move(reply)); };
    ASSERT_TRUE(dispatcher->dispatch(c)) << name;
  }
  // The main thread went on: a synchronous row answers at once meanwhile.
  EXPECT_EQ(ok("get_status")["status"], "Running");
  for (auto& p : pending) {
    EXPECT_EQ(p.answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << p.name;
  }
  release();

  std::map<std::string, std::string> answers;
  for (auto& p : pending) {
    ASSERT_EQ(p.answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << p.name;
    answers[p.name] = p.answer.get().json;
  }
  EXPECT_EQ(answers["check_update"], endpoint_set ? R"({"error_code":"UPDATER_CHECK_FAILED"})"
                                                  : R"({"error_code":"UPDATER_NOT_CONFIGURED"})");
  EXPECT_EQ(answers["download_update"], endpoint_set
                                            ? R"({"error_code":"UPDATER_DOWNLOAD_FAILED"})"
                                            : R"({"error_code":"UPDATER_NOT_CONFIGURED"})");
  EXPECT_EQ(answers["download_and_install"], R"({"error_code":"UPDATER_BLOCKED_BY_RUNTIME"})");
  EXPECT_EQ(answers["pick_target_once"],
            R"("target picking is only supported on Windows for now")");
  EXPECT_EQ(answers["cancel_pick_target"], "null");
  EXPECT_EQ(answers["stop_runtime_task"], "null");
  EXPECT_EQ(answers["diagnose_keyboard_hook"], R"("unsupported")");
  EXPECT_TRUE(answers["run_runtime_task"].starts_with(R"("invalid args `taskInput`)"));
  EXPECT_TRUE(answers["submit_feedback"].starts_with(R"("invalid args `payload`)"));
}

TEST_F(CommandsTest, SetConfigRefusesAnIntervalBelowTheFloorAndSendsNothing) {
  const json before = settings_file();
  EXPECT_EQ(error("set_config", {{"behavior", {{"intervalMs", 19}}}}),
            "RateLimitExceeded: interval_ms 19 below safety floor 20");
  EXPECT_EQ(count("config-updated"), 0u);
  EXPECT_EQ(settings_file(), before);

  json merged = ok("set_config", {{"behavior", {{"intervalMs", 20}}}});
  EXPECT_EQ(merged["behavior"]["intervalMs"], 20);
  EXPECT_EQ(settings_file()["behavior"]["intervalMs"], 20);
  EXPECT_EQ(count("config-updated"), 1u);
}

// A refused change leaves the live settings as they were (none of its members applied); a
// valid change that cannot be saved stays in effect, bound and shown, and the page is told.
TEST_F(CommandsTest, SetConfigAppliesAllOrNothingAndReportsAnUnsavedChange) {
  const json file_before = settings_file();
  const json live_before = ok("get_config");
  for (int interval : {333, 444}) {
    EXPECT_EQ(
        error("set_config", {{"behavior", {{"intervalMs", interval}, {"runtimeRetryMax", 0}}}}),
        "runtime_retry_max must be greater than 0");
    EXPECT_EQ(ok("get_config"), live_before);
  }
  EXPECT_EQ(settings_file(), file_before);
  EXPECT_EQ(count("config-updated"), 0u);

  // The settings folder cannot be written.
  const auto folder = shell_->config_path.parent_path();
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "a file where the folder was";
  json answer = error("set_config", {{"behavior", {{"intervalMs", 150}}},
                                     {"preference", {{"hotkeys", {{"startStop", "F6"}}}}}});
  EXPECT_TRUE(answer.get<std::string>().starts_with("failed to ")) << answer;
  json live = ok("get_config");
  EXPECT_EQ(live["behavior"]["intervalMs"], 150);
  EXPECT_EQ(live["preference"]["hotkeys"]["startStop"], "F6");
  auto bound = app->shortcuts().registered();
  EXPECT_NE(std::find(bound.begin(), bound.end(), "F6"), bound.end());
  EXPECT_EQ(count("config-updated"), 1u);
  std::filesystem::remove(folder);
}

TEST_F(CommandsTest, AHotkeyThatCannotBeBoundKeepsTheRestOfTheChangeAndTheOldHotkeys) {
  ASSERT_TRUE(app->shortcuts().refuse("CTRL+F7"));
  json answer = error("set_config", {{"behavior", {{"intervalMs", 150}}},
                                     {"preference", {{"hotkeys", {{"startStop", "ctrl + f7"}}}}}});
  EXPECT_TRUE(answer.get<std::string>().starts_with("failed to apply hotkeys: ")) << answer;
  EXPECT_EQ(count("config-updated"), 0u);
  for (const json& config : {ok("get_config"), settings_file()}) {
    EXPECT_EQ(config["behavior"]["intervalMs"], 150);
    EXPECT_EQ(config["preference"]["hotkeys"]["startStop"], "F8");
  }

  // A change of letter case or spacing alone re-binds nothing.
  const std::size_t unbound = app->shortcuts().unregister_all_calls();
  ok("set_config", {{"preference", {{"hotkeys", {{"startStop", " f8 "}}}}}});
  EXPECT_EQ(app->shortcuts().unregister_all_calls(), unbound);
  EXPECT_EQ(count("config-updated"), 1u);
}

TEST_F(CommandsTest, ALanguageChangeWhoseMenusFailStillSucceedsAndTellsThePages) {
  json config = ok("get_config");
  const std::string other = config["preference"]["language"] == "zh-CN" ? "en-US" : "zh-CN";
  app->fail(framework::fake::Op::SetAppMenu, "menu bar gone");
  json merged = ok("set_config", {{"preference", {{"language", other}}}});
  EXPECT_EQ(merged["preference"]["language"], other);
  EXPECT_EQ(settings_file()["preference"]["language"], other);
  ASSERT_EQ(count("config-updated"), 1u);
  for (const auto& sent : app->emitted()) {
    if (sent.event == "config-updated") {
      EXPECT_EQ(sent.payload["preference"]["language"], other);
    }
  }
  auto err = printed.take_err();
  EXPECT_TRUE(std::any_of(err.begin(), err.end(), [](const std::string& line) {
    return line.find("menu bar gone") != std::string::npos;
  }));
}

TEST_F(CommandsTest, UnlimitedStartRunsWithoutTheLimitAndKeepsItForLaterRuns) {
  ok("set_config", {{"behavior", {{"maxDurationMs", 150}}}});
  EXPECT_EQ(ok("start_click_unlimited"), (json{{"status", "Running"}, {"reason", nullptr}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ok("get_status")["status"], "Running");
  EXPECT_EQ(ok("get_config")["behavior"]["maxDurationMs"], 150);
  EXPECT_EQ(settings_file()["behavior"]["maxDurationMs"], 150);
  EXPECT_EQ(ok("stop_click"), (json{{"status", "Stopped"}, {"reason", nullptr}}));

  // An ordinary start still ends at the stored limit.
  ok("start_click");
  EXPECT_TRUE(eventually([&] { return ok("get_status")["reason"] == "max_duration"; }));
}

TEST_F(CommandsTest, ClickStartsCheckThePermissionThenTheRecorder) {
  ok("start_recording");
  platform->set_permission(Permission::accessibility, false);
  EXPECT_EQ(error("start_click"), "ACCESSIBILITY_PERMISSION_DENIED");
  platform->set_permission(Permission::accessibility, true);
  EXPECT_EQ(error("start_click"), "recording_active");
  EXPECT_EQ(error("start_click_unlimited"), "recording_active");
  // Ripples need no overlay page: none was made.
  EXPECT_FALSE(app->fake_window(shell::kOverlayLabel));
  ok("stop_recording");
  EXPECT_EQ(ok("start_click")["status"], "Running");
  EXPECT_EQ(ok("start_click")["status"], "Running");  // no second run
  EXPECT_EQ(ok("stop_panic"), (json{{"status", "Stopped"}, {"reason", "panic_hotkey"}}));
  EXPECT_EQ(ok("get_status"), (json{{"status", "Idle"}, {"reason", "panic_hotkey"}}));
}

TEST_F(CommandsTest, RecordingStartsAreRefusedInOrderWhileOtherWorkRuns) {
  ok("start_click");
  {
    runtime::RunRegistration task = runtime::register_run();
    EXPECT_EQ(error("start_recording"), "runtime_running");
    EXPECT_EQ(error("start_recording_replay", {{"request", {{"sessionId", "s"}}}}),
              "runtime_running");
  }
  EXPECT_EQ(error("start_recording"), "clicker_running");
  EXPECT_TRUE(main_window()->state().focusable);  // a refusal switches no mode
  ok("stop_click");

  json session = ok("start_recording");
  EXPECT_EQ(session["status"], "recording");
  EXPECT_FALSE(main_window()->state().focusable);
  EXPECT_EQ(error("start_recording"), "recording_active");
  EXPECT_EQ(error("start_recording_replay", {{"request", {{"sessionId", "s"}}}}),
            "recording_active");
  EXPECT_EQ(ok("stop_recording")["status"], "completed");
  EXPECT_TRUE(main_window()->state().focusable);
}

// The page's kept recordings go to the data folder and come back from it; a sessions value
// that is not an object is refused and writes nothing.
TEST_F(CommandsTest, KeptRecordingsAreWrittenToTheDataFolderAndLoadedBack) {
  json none = ok("load_recordings");
  EXPECT_TRUE(none["sessions"].is_null());
  json sessions = {{"a",
                    {{"sessionId", "a"},
                     {"status", "completed"},
                     {"order", 1},
                     {"events", json::array({{{"eventType", "key.down"}, {"timeMs", 5}}})}}}};
  EXPECT_TRUE(ok("save_recordings", {{"sessions", sessions}, {"orderSeq", 2}}).is_null());
  json loaded = ok("load_recordings");
  EXPECT_EQ(loaded["sessions"], sessions);
  EXPECT_EQ(loaded["orderSeq"], 2);
  EXPECT_TRUE(loaded["saved"].get<bool>());
  std::ifstream in(shell_->recording_store()->file());
  EXPECT_EQ(json::parse(in)["sessions"], sessions);
  EXPECT_TRUE(error("save_recordings", {{"sessions", json::array()}}).is_string());
  EXPECT_EQ(ok("load_recordings")["sessions"], sessions);
}

// A page that loads learns what runs, whoever started it.
TEST_F(CommandsTest, TheRunStateNamesEveryKindOfRunThatGoesOn) {
  json idle = ok("get_run_state");
  EXPECT_EQ(idle, (json{{"clicking", false},
                        {"clickRunId", 0},
                        {"runtime", false},
                        {"recorder", "Idle"},
                        {"recordingSessionId", nullptr},
                        {"recordingRunId", nullptr},
                        {"recordingStartedAt", nullptr},
                        {"replayRunId", nullptr},
                        {"replaySessionId", nullptr}}));
  ok("start_click");
  EXPECT_TRUE(ok("get_run_state")["clicking"].get<bool>());
  ok("stop_click");
  {
    runtime::RunRegistration task = runtime::register_run();
    EXPECT_TRUE(ok("get_run_state")["runtime"].get<bool>());
    task.token().request_stop();  // stopping: counts as ended
    EXPECT_FALSE(ok("get_run_state")["runtime"].get<bool>());
  }
  json session = ok("start_recording");
  json recording = ok("get_run_state");
  EXPECT_EQ(recording["recorder"], "Recording");
  EXPECT_EQ(recording["recordingSessionId"], session["sessionId"]);
  EXPECT_EQ(recording["recordingRunId"], session["runId"]);
  ok("stop_recording");

  json event = {{"eventType", "key.down"}, {"ts", "t"}, {"timeMs", 0}, {"key", "a"}};
  json replay = ok("start_recording_replay", {{"request",
                                               {{"sessionId", "s7"},
                                                {"replayMode", "loop"},
                                                {"durationMs", 60000},
                                                {"events", {event}}}}});
  json replaying = ok("get_run_state");
  EXPECT_EQ(replaying["recorder"], "Replaying");
  EXPECT_EQ(replaying["replayRunId"], replay["replayRunId"]);
  EXPECT_EQ(replaying["replaySessionId"], "s7");
  ok("stop_recording_replay");
  EXPECT_EQ(ok("get_run_state")["recorder"], "Idle");
}

TEST_F(CommandsTest, AFailedRecordingStartLeavesTheMainWindowUsable) {
  platform->set_permission(Permission::input_monitoring, false);
  platform->set_request_grants(Permission::input_monitoring, false);
  EXPECT_EQ(error("start_recording"), "INPUT_MONITORING_PERMISSION_DENIED");
  EXPECT_TRUE(main_window()->state().focusable);
  EXPECT_FALSE(shell_->recorder()->is_busy());
}

TEST_F(CommandsTest, IntentsSetTheirStrategyAndIntervalAndReadBackTheSame) {
  json intents = ok("list_intents");
  ASSERT_FALSE(intents.empty());
  for (const json& intent : intents) {
    const std::string id = intent["intentId"];
    SCOPED_TRACE(id);
    json current = ok("set_current_intent", {{"intentId", id}});
    EXPECT_EQ(current["intentId"], id);
    EXPECT_EQ(ok("get_current_intent"), current);
    EXPECT_EQ(ok("get_intent_summary"), current);
    json behavior = settings_file()["behavior"];
    EXPECT_EQ(behavior["intentId"], id);
    const json& params = behavior["strategy"]["params"];
    const json& hint =
        behavior["strategy"]["id"] == "jitter_interval" ? params["baseMs"] : params["intervalMs"];
    if (hint.is_number_unsigned()) {
      EXPECT_EQ(behavior["intervalMs"], hint);
    }
  }
  EXPECT_EQ(count("config-updated"), 0u);
}

TEST_F(CommandsTest, SetTargetSpecReplacesTheLockAndRemovesTheMetaKeepingTheTrackedTarget) {
  ok("set_config", {{"behavior",
                     {{"modeState", {{"dynamicTrack", {{"templateSetId", "set-1"}}}}},
                      {"targetMeta", {{"device", "screen-1"}}}}}});
  ok("set_target_spec", {{"spec", {{"ScreenPoint", {{"x", 10}, {"y", 20}}}}}});
  json behavior = settings_file()["behavior"];
  EXPECT_FALSE(behavior.contains("targetMeta") && !behavior["targetMeta"].is_null()) << behavior;
  EXPECT_EQ(behavior["modeState"]["dynamicTrack"]["templateSetId"], "set-1");
  EXPECT_EQ(behavior["modeState"]["staticLock"]["target"]["ScreenPoint"]["x"], 10);
}

}  // namespace
