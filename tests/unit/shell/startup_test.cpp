#include "shell/startup.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "shell/menus.h"
#include "shell_fixture.h"

namespace {

using framework::fake::Op;
using shell_test::ShellTest;

// Where each kind of call first appears in `calls`; SIZE_MAX when it does not.
std::size_t first_index(const std::vector<framework::fake::Call>& calls,
                        const std::function<bool(const framework::fake::Call&)>& match) {
  auto it = std::find_if(calls.begin(), calls.end(), match);
  return it == calls.end() ? SIZE_MAX : static_cast<std::size_t>(it - calls.begin());
}

TEST_F(ShellTest, SetUpBuildsEverythingInOrder) {
  ASSERT_TRUE(app->create_window(shell_test::declared_main_window()));
  shell::Shell& s = make_shell();
  ASSERT_TRUE(shell::setup(s));

  EXPECT_EQ(s.config_path, dir.path() / "config/pavro/config.json");
  EXPECT_TRUE(std::filesystem::exists(s.config_path));  // saved by the click controller
  ASSERT_NE(s.logger(), nullptr);
  ASSERT_NE(s.click(), nullptr);
  ASSERT_NE(s.recorder(), nullptr);
  ASSERT_NE(s.updater(), nullptr);

  // The template folder is private to the user.
  struct stat info {};
  ASSERT_EQ(::stat(s.template_root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Menus, then the tray, then the main window shown; the overlay is not made (nor its page
  // loaded) until a capture needs it.
  auto calls = app->calls();
  auto menu = first_index(calls, [](const auto& c) { return c.op == Op::SetAppMenu; });
  auto tray = first_index(calls, [](const auto& c) { return c.op == Op::CreateTray; });
  auto shown = first_index(calls, [](const auto& c) {
    return c.op == Op::WindowOp && c.label == "new" && c.event == "show";
  });
  EXPECT_LT(menu, tray);
  EXPECT_LT(tray, shown);
  EXPECT_NE(shown, SIZE_MAX);
  EXPECT_EQ(app->fake_window("fx_overlay"), nullptr);

  // The lines printed, with the hotkeys of the settings.
  auto out = printed.take_out();
  EXPECT_NE(std::find(out.begin(), out.end(), "Registered global hotkeys F8, CTRL+F8, F9 and F2"),
            out.end());
  EXPECT_NE(std::find(out.begin(), out.end(),
                      "[hotkey][fn-mode][startup] platform=linux, f_keys_are_standard=Some(true)"),
            out.end());

  // The main window is shown, focused and centred (680 x 106 on 1920 x 1080).
  auto main = app->fake_window("new")->state();
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_FALSE(main.decorations);
  EXPECT_EQ(main.position, (framework::PhysicalPosition{620, 292}));

  // With no menu bar on this desktop, the tray carries the main window, Settings and
  // Feedback before the quit item.
  auto tray_menu = app->tray_menu(shell::kTrayId);
  ASSERT_TRUE(tray_menu);
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : tray_menu->items) items.emplace_back(item.id, item.text);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"menu_show_main_window", "\u25A3 Pavro Auto Clicker"},
                       {"menu_settings", "Settings\u2026"},
                       {"menu_feedback", "Feedback\u2026"},
                       {"", ""},
                       {"tray_exit", "Quit Pavro Auto Clicker"}}));
}

TEST_F(ShellTest, FatalStepsEndSetUpWithTheirError) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  std::vector<Case> cases = {
      {"config dir", [&] { app->fail(Op::AppConfigDir, "no config dir"); }, "no config dir"},
      {"data dir", [&] { app->fail(Op::AppDataDir, "no data dir"); }, "no data dir"},
      {"menus", [&] { app->fail(Op::NewMenu, "menu refused"); }, "menu refused"},
      {"main window shown", [&] { app->fail_window_op("show", "cannot show"); }, "cannot show"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app = std::make_shared<framework::fake::FakeApp>(dir.path());
    ASSERT_TRUE(app->create_window(shell_test::declared_main_window()));
    c.arrange();
    shell::Shell& s = make_shell();
    auto done = shell::setup(s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    shell_.reset();
  }
}

TEST_F(ShellTest, LoggerFailureEndsSetUpFirst) {
  shell::Shell& s = make_shell([](shell::Shell::Options& o) {
    o.init_logger = [](framework::AppHandle&) -> logger::Result<logger::LoggerHandle> {
      return std::unexpected(std::string("log refused"));
    };
  });
  auto done = shell::setup(s);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "log refused");
  EXPECT_TRUE(app->calls().empty());
}

TEST_F(ShellTest, TrayIconFailureAndMissingTemplateFolderDoNotStopStartUp) {
  ASSERT_TRUE(app->create_window(shell_test::declared_main_window()));
  app->fail(Op::CreateTray, "no status notifier");
  // The data folder is a file, so the template folder cannot be made.
  auto data = dir.path() / "data";
  { std::ofstream(data) << "x"; }
  shell::Shell& s = make_shell();
  ASSERT_TRUE(shell::setup(s));
  EXPECT_FALSE(app->has_tray(shell::kTrayId));
  auto err = printed.take_err();
  ASSERT_EQ(std::count_if(err.begin(), err.end(),
                          [](const std::string& line) {
                            return line.starts_with("[Backend] failed to create templates dir: ");
                          }),
            1);
  EXPECT_EQ(s.template_root, dir.path() / "data/pavro/templates");
}

TEST_F(ShellTest, MissingMainWindowIsCreatedAndNotCentred) {
  // Without the declared window, set-up makes `new` itself at its own size and position.
  shell::Shell& s = make_shell();
  ASSERT_TRUE(shell::setup(s));
  auto main = app->fake_window("new");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->state().attributes.width, 720);
  EXPECT_TRUE(main->state().visible);
}

TEST(TraceEventLog, OnlyOneOrTrueInAnyCase) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  } cases[] = {{"1", true},   {"TRUE", true},       {"true", true}, {"TrUe", true},
               {" 1", false}, {"yes", false},       {"0", false},   {"true ", false},
               {"", false},   {std::nullopt, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(shell::trace_event_log_enabled(c.value), c.on) << c.value.value_or("<unset>");
  }
}

TEST_F(ShellTest, TraceEventEchoListensWhenAsked) {
  env["TRACE_EVENT_LOG"] = "TRUE";
  shell::Shell& s = started();
  (void)s;
  ASSERT_TRUE(app->emit("trace-event", framework::Json{{"kind", "x"}}));
  auto out = printed.take_out();
  EXPECT_NE(std::find(out.begin(), out.end(), "Step 1: trace-event listener registered"),
            out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "[UI observability] trace-event received"),
            out.end());
}

TEST(FnModeLine, ShowsTheOptionalFlag) {
  EXPECT_EQ(shell::fn_mode_line("linux", std::nullopt),
            "[hotkey][fn-mode][startup] platform=linux, f_keys_are_standard=None");
  EXPECT_EQ(shell::fn_mode_line("macos", true),
            "[hotkey][fn-mode][startup] platform=macos, f_keys_are_standard=Some(true)");
}

TEST_F(ShellTest, SecondInstanceBringsTheHiddenMainWindowBack) {
  started();
  auto main = app->fake_window("new");
  ASSERT_TRUE(main->set_skip_taskbar(true));
  ASSERT_TRUE(main->hide());
  ASSERT_TRUE(main->minimize());
  app->clear_calls();
  shell::on_second_instance(*shell_);
  auto state = main->state();
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.minimized);
  EXPECT_FALSE(state.skip_taskbar);
  EXPECT_TRUE(state.focused);
  // The menus are rebuilt, now with the main window ticked.
  auto bar = app->app_menu();
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->items[1].items[2].checked);
}

}  // namespace

namespace {

// The application ending while a recording runs (a quit, a signal): the recording is stopped
// and stored whole, pointer motion included, before anything else of the application goes.
TEST_F(ShellTest, EndingTheApplicationStoresTheRecordingInProgressWhole) {
  shell::Shell& s = started();
  ASSERT_NE(s.recording_store(), nullptr);
  ASSERT_TRUE(s.recorder()->start_recording_macos(*app, {}));
  auto input = [&](platform::EventType type, double x) {
    platform::InputEvent e;
    e.type = type;
    e.location = {x, 50};
    platform->inject(e).wait();
  };
  input(platform::EventType::left_mouse_down, 10);
  for (int i = 1; i <= 4; ++i) input(platform::EventType::left_mouse_dragged, 10 + i * 5);
  input(platform::EventType::left_mouse_up, 30);
  shell::stop_runs_for_exit(s);
  EXPECT_FALSE(s.recorder()->is_busy());

  std::ifstream in(s.recording_store()->file());
  const auto kept = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(kept.is_object()) << s.recording_store()->file();
  ASSERT_EQ(kept["sessions"].size(), 1u);
  const auto& record = kept["sessions"].begin().value();
  EXPECT_EQ(record["stopReason"], "app_exit");
  EXPECT_EQ(record["status"], "completed");
  ASSERT_EQ(record["events"].size(), 6u);
  EXPECT_EQ(record["eventsCount"], 6);
  EXPECT_EQ(record["events"][1]["eventType"], "mouse.move");
  EXPECT_EQ(record["order"], 1);
}

}  // namespace
