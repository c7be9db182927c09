// The main window, the menus and tray, and the capture overlay on the fake framework.
#include <algorithm>
#include <functional>

#include "screen/capture.h"
#include "shell/main_window.h"
#include "shell/menus.h"
#include "shell/overlay.h"
#include "shell/startup.h"
#include "shell_fixture.h"

namespace {

using framework::Monitor;
using framework::PhysicalPosition;
using framework::PhysicalSize;
using framework::WindowEvent;
using framework::fake::Op;
using shell_test::ShellTest;

TEST(CentredPosition, ThreeTenthsAboveAndTruncatedTowardZero) {
  struct Case {
    Monitor monitor;
    PhysicalSize window;
    PhysicalPosition want;
  } cases[] = {
      {{"m", {0, 0}, {1920, 1080}, 1}, {720, 106}, {600, 292}},
      // Taller than its monitor: (600 - 800) * 3 / 10 = -60.
      {{"m", {0, 0}, {800, 600}, 1}, {400, 800}, {200, -60}},
      // Wider than its monitor: (1000 - 1003) / 2 truncates to -1, not -2.
      {{"m", {0, 0}, {1000, 600}, 1}, {1003, 100}, {-1, 150}},
      // A second monitor's origin is added.
      {{"m", {1920, 0}, {1920, 1080}, 1}, {720, 106}, {2520, 292}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::centred_position(c.monitor, c.window), c.want)
        << c.window.width << "x" << c.window.height;
  }
}

TEST_F(ShellTest, CentringFallsBackToThePrimaryMonitorAndTheInnerSize) {
  started();
  auto main = app->fake_window("new");
  app->set_current_monitor("new", std::nullopt);
  app->set_primary_monitor(Monitor{"p", {0, 0}, {800, 600}, 1});
  app->fail_window_op("outer_size", "no frame yet");
  ASSERT_TRUE(main->set_size({400, 800}));
  shell::center_window_on_monitor(*main);
  EXPECT_EQ(main->state().position, (PhysicalPosition{200, -60}));

  // With no monitor at all the window stays where it is.
  app->set_primary_monitor(std::nullopt);
  ASSERT_TRUE(main->set_position({5, 6}));
  shell::center_window_on_monitor(*main);
  EXPECT_EQ(main->state().position, (PhysicalPosition{5, 6}));
}

TEST_F(ShellTest, MinimizeToTrayHidesAndShowingBringsBack) {
  started();
  auto main = app->fake_window("new");
  ASSERT_TRUE(shell::minimize_to_tray(*shell_));
  EXPECT_FALSE(main->state().visible);
  EXPECT_TRUE(main->state().skip_taskbar);
  EXPECT_FALSE(app->app_menu()->items[1].items[2].checked);

  shell::show_new_window_for_menu_action(*shell_);
  EXPECT_TRUE(main->state().visible);
  EXPECT_FALSE(main->state().skip_taskbar);
  EXPECT_TRUE(app->app_menu()->items[1].items[2].checked);

  // A failed hide is answered and the menus are left alone.
  app->fail_window_op("hide", "hide refused");
  app->clear_calls();
  auto hidden = shell::minimize_to_tray(*shell_);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "hide refused");
  auto calls = app->calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                           [](const auto& c) { return c.op == Op::SetAppMenu; }));
}

TEST_F(ShellTest, EveryWayBackToTheMainWindowRestoresItAlike) {
  started();
  auto main = app->fake_window("new");
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"menu", [&] { shell::show_new_window_for_menu_action(*shell_); }},
      {"second launch", [&] { shell::on_second_instance(*shell_); }},
      {"tray click",
       [&] {
         app->click_tray(shell::kTrayId, framework::TrayClick::Click, framework::MouseButton::Left);
       }},
      {"mini window", [&] { ASSERT_TRUE(shell::open_mini_window(*shell_)); }},
  };
  for (const auto& [name, way] : ways) {
    ASSERT_TRUE(main->set_skip_taskbar(true));
    ASSERT_TRUE(main->hide());
    main->set_minimized(true);
    main->set_focused(false);
    main->clear_ops();
    way();
    const auto ops = main->ops();
    const std::vector<std::string> back = {"set_skip_taskbar false", "unminimize", "show",
                                           "set_focus"};
    EXPECT_TRUE(std::search(ops.begin(), ops.end(), back.begin(), back.end()) != ops.end()) << name;
    const auto state = main->state();
    EXPECT_TRUE(state.visible && state.focused && !state.minimized && !state.skip_taskbar) << name;
  }
}

TEST_F(ShellTest, WithoutATrayHostMinimizeToTrayGoesToTheTaskBar) {
  started();
  app->set_tray_host(false);
  auto main = app->fake_window("new");
  ASSERT_TRUE(shell::minimize_to_tray(*shell_));
  auto state = main->state();
  EXPECT_TRUE(state.visible);
  EXPECT_TRUE(state.minimized);
  EXPECT_FALSE(state.skip_taskbar);
  EXPECT_FALSE(app->app_menu()->items[1].items[2].checked);

  shell::show_new_window_for_menu_action(*shell_);
  EXPECT_FALSE(main->state().minimized);
  EXPECT_TRUE(app->app_menu()->items[1].items[2].checked);
}

TEST_F(ShellTest, WithoutMainWindowMinimizeStillRefreshesAndShowingRecreates) {
  started();
  app->destroy_window("new");
  app->clear_calls();
  ASSERT_TRUE(shell::minimize_to_tray(*shell_));
  auto calls = app->calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const auto& c) { return c.op == Op::SetAppMenu; }));

  shell::show_new_window_for_menu_action(*shell_);
  auto main = app->fake_window("new");
  ASSERT_NE(main, nullptr);
  auto state = main->state();
  EXPECT_EQ(state.attributes.title, "Pavro New");
  EXPECT_EQ(state.inner_size, (PhysicalSize{720, 106}));
  EXPECT_TRUE(state.visible);
}

TEST_F(ShellTest, RecordingModeOnThenOffLeavesTheWindowUsable) {
  started();
  auto main = app->fake_window("new");
  shell::set_new_window_recording_mode(*shell_, true);
  EXPECT_FALSE(main->state().focusable);
  shell::set_new_window_recording_mode(*shell_, false);
  auto state = main->state();
  EXPECT_TRUE(state.focusable);
  EXPECT_FALSE(state.ignore_cursor_events);
  EXPECT_TRUE(state.visible);
}

TEST_F(ShellTest, ResizingReappliesTheBorderlessPropertiesFourTimes) {
  started();
  // Let set-up's own schedule finish first.
  auto count = [&] {
    auto calls = app->calls();
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) {
      return c.op == Op::WindowOp && c.label == "new" && c.event == "set_shadow";
    });
  };
  ASSERT_TRUE(eventually([&] { return count() >= 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  app->clear_calls();
  app->fake_window("new")->fire(framework::WindowEvent::Resized);
  ASSERT_TRUE(eventually([&] { return count() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(count(), 4);
}

TEST_F(ShellTest, MenusInBothLanguagesKeepIdsAndAccelerators) {
  started();
  ASSERT_TRUE(shell::refresh_native_language(*shell_, pavro::config::LanguagePref::EnUs));
  auto en = *app->app_menu();
  ASSERT_TRUE(shell::refresh_native_language(*shell_, pavro::config::LanguagePref::ZhCn));
  auto zh = *app->app_menu();

  EXPECT_EQ(framework::menu_item_ids(en), framework::menu_item_ids(zh));
  EXPECT_EQ(framework::menu_item_ids(en),
            (std::vector<std::string>{"menu_settings", "menu_minimize", "menu_show_main_window",
                                      "menu_feedback"}));
  ASSERT_EQ(en.items.size(), 3u);
  // Titles and items in the order of the menu bar.
  auto texts = [](const framework::Menu& bar) {
    std::vector<std::string> out;
    for (const auto& menu : bar.items) {
      out.push_back(menu.text);
      for (const auto& item : menu.items) out.push_back(item.text);
    }
    return out;
  };
  EXPECT_EQ(texts(en),
            (std::vector<std::string>{
                "Pavro Auto Clicker", "About Pavro Auto Clicker", "Settings\u2026", "",
                "Hide Pavro Auto Clicker", "Hide Others", "", "Quit Pavro Auto Clicker", "Window",
                "Minimize", "", "\u25A3 Pavro Auto Clicker", "Help", "Feedback\u2026"}));
  EXPECT_EQ(texts(zh),
            (std::vector<std::string>{"Pavro Auto Clicker", "关于 Pavro Auto Clicker", "设置…", "",
                                      "隐藏 Pavro Auto Clicker", "隐藏其他", "", "退出", "窗口",
                                      "最小化", "", "▣ Pavro Auto Clicker", "帮助", "反馈…"}));
  EXPECT_EQ(en.items[0].items[1].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(zh.items[0].items[1].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(zh.items[1].items[0].accelerator, "CmdOrCtrl+M");
  EXPECT_EQ(zh.items[1].items[0].native_icon, "MenuMixedState");
  EXPECT_EQ(zh.items[1].role, framework::MenuItem::Role::Windows);
  EXPECT_EQ(zh.items[2].role, framework::MenuItem::Role::Help);
  auto tray = *app->tray_menu(shell::kTrayId);
  ASSERT_EQ(tray.items.size(), 5u);
  EXPECT_EQ(tray.items[1].text, "设置…");
  EXPECT_EQ(tray.items[2].text, "反馈…");
  EXPECT_EQ(tray.items[4].text, "退出");
}

TEST_F(ShellTest, CheckMarkFollowsTheMainWindow) {
  started();
  auto main = app->fake_window("new");
  auto ticked = [&] {
    EXPECT_TRUE(shell::refresh_native_language(*shell_, pavro::config::LanguagePref::EnUs));
    return app->app_menu()->items[1].items[2].checked;
  };
  EXPECT_TRUE(ticked());
  ASSERT_TRUE(main->minimize());
  EXPECT_FALSE(ticked());  // minimised counts as not on screen
  ASSERT_TRUE(main->unminimize());
  app->fail_window_op("is_visible", "query failed");
  EXPECT_FALSE(ticked());  // a failed query counts as not visible
  app->succeed_window_op("is_visible");
  app->destroy_window("new");
  EXPECT_FALSE(ticked());
}

TEST_F(ShellTest, MenuAndTrayItemsAct) {
  started();
  auto main = app->fake_window("new");
  ASSERT_TRUE(main->hide());
  app->clear_calls();

  // Settings while hidden: the window shows first, then the page is told.
  shell::on_app_menu_event(*shell_, "menu_settings");
  EXPECT_TRUE(main->state().visible);
  auto sent = app->emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "app-menu-action");
  EXPECT_EQ(sent[0].payload.dump(), R"({"action":"open-settings"})");

  shell::on_app_menu_event(*shell_, "menu_minimize");
  EXPECT_TRUE(main->state().minimized);
  EXPECT_FALSE(main->state().skip_taskbar);

  // Tray: a right click does nothing; a left press and release each show and focus.
  ASSERT_TRUE(main->hide());
  app->click_tray(shell::kTrayId, framework::TrayClick::Click, framework::MouseButton::Right);
  EXPECT_FALSE(main->state().visible);
  app->click_tray(shell::kTrayId, framework::TrayClick::Click, framework::MouseButton::Left);
  EXPECT_TRUE(main->state().visible);

  // The tray's Settings and Feedback items act as the menu bar's: the window shows first.
  for (auto [item, action] :
       {std::pair{"menu_settings", "open-settings"}, std::pair{"menu_feedback", "open-feedback"}}) {
    ASSERT_TRUE(main->hide());
    app->clear_calls();
    app->choose_tray_item(shell::kTrayId, item);
    EXPECT_TRUE(main->state().visible) << item;
    auto told = app->emitted();
    ASSERT_EQ(told.size(), 1u) << item;
    EXPECT_EQ(told[0].payload.dump(), std::string(R"({"action":")") + action + R"("})");
  }
  ASSERT_TRUE(main->hide());
  app->choose_tray_item(shell::kTrayId, "menu_show_main_window");
  EXPECT_TRUE(main->state().visible);

  EXPECT_FALSE(app->exit_code());
  app->choose_tray_item(shell::kTrayId, "something_else");
  EXPECT_FALSE(app->exit_code());
  app->choose_tray_item(shell::kTrayId, "tray_exit");
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(ShellTest, CaptureCycleSendsItsEventsInOrder) {
  started();
  EXPECT_EQ(app->fake_window("fx_overlay"), nullptr);  // made when first needed
  ASSERT_TRUE(shell::show_fx_capture_overlay(*shell_));
  auto fx = app->fake_window("fx_overlay");
  ASSERT_NE(fx, nullptr);
  EXPECT_TRUE(fx->state().visible);
  EXPECT_FALSE(fx->state().ignore_cursor_events);
  EXPECT_TRUE(fx->state().focusable);
  // The snapshot arrives from its own thread after the open event.
  ASSERT_TRUE(eventually([&] { return events().size() >= 2; }));
  auto sent = app->emitted();
  EXPECT_EQ(sent[0].event, "fx-capture-open");
  EXPECT_EQ(sent[0].payload.dump(), "{}");
  EXPECT_EQ(sent[1].event, "fx-capture-snapshot");
  EXPECT_TRUE(std::filesystem::exists(sent[1].payload["imageRef"].get<std::string>()));

  app->clear_calls();
  shell::submit_fx_capture_rect(*shell_, {-10, -20, 30, 40}, std::nullopt);
  EXPECT_EQ(events(), (std::vector<std::string>{"fx-capture-close", "fx-capture-rect"}));
  EXPECT_EQ(app->emitted()[1].payload.dump(), R"({"x":-10,"y":-20,"w":30,"h":40,"imageRef":null})");
  // Click-through again, not focusable, and hidden (ripples are drawn elsewhere).
  auto state = fx->state();
  EXPECT_FALSE(state.visible);
  EXPECT_TRUE(state.ignore_cursor_events);
  EXPECT_FALSE(state.focusable);

  app->clear_calls();
  shell::hide_fx_capture_overlay(*shell_);
  EXPECT_EQ(events(), (std::vector<std::string>{"fx-capture-close", "fx-capture-cancel"}));

  // Without the overlay only the cancel is sent.
  app->destroy_window("fx_overlay");
  app->clear_calls();
  shell::hide_fx_capture_overlay(*shell_);
  EXPECT_EQ(events(), (std::vector<std::string>{"fx-capture-cancel"}));
}

TEST_F(ShellTest, FailedSnapshotSendsNothingMore) {
  started();
  platform->fail_always(platform::sim::Call::capture);
  ASSERT_TRUE(shell::show_fx_capture_overlay(*shell_));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events(), (std::vector<std::string>{"fx-capture-open"}));
}

TEST_F(ShellTest, OverlayCoversEveryMonitorAtItsPlace) {
  started();
  // Two monitors side by side, the right one taller and lower; the main one on the left.
  platform->set_displays({platform::sim::SimDisplay{.id = 1, .bounds = {0, 0, 1920, 1080}},
                          platform::sim::SimDisplay{.id = 2, .bounds = {1920, 200, 1280, 1024}}},
                         1);
  ASSERT_TRUE(shell::show_fx_capture_overlay(*shell_));
  auto fx = app->fake_window("fx_overlay");
  EXPECT_EQ(fx->state().position, (PhysicalPosition{0, 0}));
  EXPECT_EQ(fx->state().outer_size, (PhysicalSize{3200, 1224}));
  // The snapshot behind the selection holds both monitors.
  ASSERT_TRUE(eventually([&] { return events().size() >= 2; }));
  auto snapshot = app->emitted()[1].payload["imageRef"].get<std::string>();
  auto pixels = screen::captured_pixels(snapshot);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->width, 3200u);
  EXPECT_EQ(pixels->height, 1224u);
}

TEST_F(ShellTest, OverlayKeepsItsPlacementWithoutAnyMonitor) {
  started();
  ASSERT_TRUE(shell::ensure_fx_overlay(*shell_));
  auto fx = app->fake_window("fx_overlay");
  ASSERT_TRUE(fx->set_position({7, 8}));
  platform->set_displays({}, 1);
  app->set_primary_monitor(std::nullopt);
  auto again = shell::ensure_fx_overlay(*shell_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), fx.get());
  EXPECT_EQ(fx->state().position, (PhysicalPosition{7, 8}));
}

TEST_F(ShellTest, OverlayPageHearsWhenItsWindowMovesOrRescales) {
  started();
  ASSERT_TRUE(shell::ensure_fx_overlay(*shell_));
  auto fx = app->fake_window("fx_overlay");
  app->clear_calls();
  for (auto event : {WindowEvent::Resized, WindowEvent::Moved, WindowEvent::FocusGained,
                     WindowEvent::ScaleFactorChanged}) {
    fx->fire(event);
  }
  auto sent = app->emitted();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& call : sent) {
    EXPECT_EQ(call.label, "fx_overlay");
    EXPECT_EQ(call.event, "fx-overlay-moved");
  }
}

// A capture whose page can go no further is given up: the window goes (nothing left over the
// desktop that the user cannot see through or click past), and the pages hear why.
TEST_F(ShellTest, CaptureIsGivenUpWhenTheOverlayPageEndsOrStopsAnswering) {
  started();
  for (auto [event, reason] :
       {std::pair{WindowEvent::PageEnded, "overlay_page_ended"},
        std::pair{WindowEvent::PageUnresponsive, "overlay_page_unresponsive"}}) {
    ASSERT_TRUE(shell::show_fx_capture_overlay(*shell_));
    auto fx = app->fake_window("fx_overlay");
    ASSERT_TRUE(eventually([&] { return events().size() >= 2; }));  // open, snapshot
    app->clear_calls();
    fx->fire(event);
    auto state = fx->state();
    EXPECT_FALSE(state.visible) << reason;
    EXPECT_TRUE(state.ignore_cursor_events) << reason;
    EXPECT_FALSE(state.focusable) << reason;
    EXPECT_EQ(events(), (std::vector<std::string>{"fx-capture-close", "fx-capture-cancel"}));
    EXPECT_EQ(app->emitted()[1].payload.dump(), std::string(R"({"reason":")") + reason + "\"}");
    // Once it is over, the page's end changes nothing more.
    app->clear_calls();
    fx->fire(event);
    EXPECT_TRUE(events().empty()) << reason;
  }
}

// Escape in the overlay and the panic hotkey end a capture whatever the page does; neither
// does anything while no capture is open.
TEST_F(ShellTest, EscapeAndPanicCloseTheCaptureWithoutThePage) {
  started();
  ASSERT_TRUE(shell::show_fx_capture_overlay(*shell_));
  auto fx = app->fake_window("fx_overlay");
  ASSERT_TRUE(eventually([&] { return events().size() >= 2; }));
  app->clear_calls();
  fx->fire(WindowEvent::EscapePressed);
  EXPECT_FALSE(fx->state().visible);
  EXPECT_TRUE(fx->state().ignore_cursor_events);
  EXPECT_EQ(events(), (std::vector<std::string>{"fx-capture-close", "fx-capture-cancel"}));
  app->clear_calls();
  fx->fire(WindowEvent::EscapePressed);
  EXPECT_TRUE(events().empty());

  ASSERT_TRUE(shell::show_fx_capture_overlay(*shell_));
  ASSERT_TRUE(eventually([&] { return events().size() >= 2; }));
  app->clear_calls();
  // What the panic hotkey sends.
  ASSERT_TRUE(app->emit("status-changed", {{"status", "Stopped"}, {"reason", "panic_hotkey"}}));
  EXPECT_FALSE(fx->state().visible);
  EXPECT_EQ(events(),
            (std::vector<std::string>{"status-changed", "fx-capture-close", "fx-capture-cancel"}));
  app->clear_calls();
  ASSERT_TRUE(app->emit("status-changed", {{"status", "Stopped"}}));
  EXPECT_EQ(events(), (std::vector<std::string>{"status-changed"}));
}

TEST_F(ShellTest, ClickingNeitherMakesNorShowsTheOverlay) {
  started();
  shell::activate_fx_overlay_for_runtime(*shell_);
  EXPECT_EQ(app->fake_window("fx_overlay"), nullptr);
  // One left from a capture is made to let the clicks through, and stays hidden.
  ASSERT_TRUE(shell::show_fx_capture_overlay(*shell_));
  auto fx = app->fake_window("fx_overlay");
  ASSERT_TRUE(fx->set_ignore_cursor_events(false));
  ASSERT_TRUE(fx->hide());
  shell::activate_fx_overlay_for_runtime(*shell_);
  EXPECT_TRUE(fx->state().ignore_cursor_events);
  EXPECT_FALSE(fx->state().focusable);
  EXPECT_FALSE(fx->state().visible);
}

TEST_F(ShellTest, CentringUsesTheMonitorUnderThePointerElseTheMainOne) {
  started();
  auto main = app->fake_window("new");
  ASSERT_TRUE(main->set_size({720, 106}));
  platform->set_displays({platform::sim::SimDisplay{.id = 1, .bounds = {0, 0, 1920, 1080}},
                          platform::sim::SimDisplay{.id = 2, .bounds = {1920, 0, 1920, 1080}}},
                         1);
  struct Case {
    platform::Point pointer;
    PhysicalPosition want;
  } cases[] = {
      {{2500, 300}, {2520, 292}},  // on the right monitor
      {{100, 900}, {600, 292}},    // on the left one
      {{5000, 300}, {600, 292}},   // off both: the main monitor
  };
  for (const Case& c : cases) {
    platform->set_pointer(c.pointer);
    shell::center_window_on_monitor(*shell_, *main);
    EXPECT_EQ(main->state().position, c.want) << c.pointer.x;
  }
}

}  // namespace
