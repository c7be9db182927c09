#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/sim/sim_platform.h"
#include "window_guard/window_guard.h"

namespace {

using pavro::config::WindowGuardSpec;
using platform::Permission;
using platform::sim::Call;
using platform::sim::SimDisplay;
using platform::sim::SimPlatform;
using platform::sim::SimWindow;
using window_guard::StartedWindow;
using window_guard::SystemWindowGuard;
using window_guard::WindowGuardError;
using window_guard::WindowRect;

class WindowGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim->set_displays({SimDisplay{.id = 1, .bounds = {0, 0, 1440, 900}}}, 1);
    sim->add_window(SimWindow{.number = 11,
                              .pid = 42,
                              .owner = "Editor",
                              .title = "notes.txt",
                              .frame = {-50, 20, 100, 80}});
    sim->add_window(SimWindow{.number = 12,
                              .pid = 43,
                              .owner = "Terminal",
                              .title = "bash",
                              .frame = {300, 300, 200, 100}});
  }

  static WindowGuardSpec spec(std::string exe, std::optional<std::uint32_t> pid = {},
                              std::optional<std::uint32_t> cache_pid = {},
                              std::optional<std::string> title = {}) {
    WindowGuardSpec s;
    s.exe = std::move(exe);
    s.pid = pid;
    s.cache_pid = cache_pid;
    s.title = std::move(title);
    return s;
  }

  std::shared_ptr<SimPlatform> sim = std::make_shared<SimPlatform>();
  SystemWindowGuard guard{sim};
};

TEST_F(WindowGuardTest, ClosedWindowIsReplacedByAnotherWindowOfTheSameApplication) {
  WindowGuardSpec stored = spec("Editor", 42, {}, "old.txt");
  stored.hwnd = 99;  // closed
  stored.cache_hwnd = 99;
  sim->raise_window(12);
  auto r = guard.validate_for_start(stored);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (StartedWindow{11, 42}));
  EXPECT_EQ(sim->frontmost_pid(), 42);
  EXPECT_TRUE(guard.validate_for_runtime(stored));
}

TEST_F(WindowGuardTest, OnScreenWindowNeedsNoAccessibility) {
  sim->set_permission(Permission::accessibility, false);
  auto r = guard.validate_for_start(spec("Terminal"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (StartedWindow{12, 43}));
}

TEST_F(WindowGuardTest, WindowOffScreenIsActivatedThroughItsProcess) {
  sim->update_window(11, [](SimWindow& w) { w.minimized = true; });
  const WindowGuardSpec stored = spec("Editor", {}, 42);

  EXPECT_EQ(guard.validate_for_runtime(stored), std::unexpected(WindowGuardError::NotFound));
  auto r = guard.validate_for_start(stored);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (StartedWindow{0, 42}));
  EXPECT_FALSE(sim->window(11)->minimized);

  sim->update_window(11, [](SimWindow& w) { w.minimized = true; });
  sim->set_permission(Permission::accessibility, false);
  EXPECT_EQ(guard.validate_for_start(stored), std::unexpected(WindowGuardError::ActivateFailed));
}

TEST_F(WindowGuardTest, PidFallbackWhenTheIdentityMatchesNothing) {
  // The application was renamed; its process still shows the window.
  const WindowGuardSpec stored = spec("Old Name", 43);
  EXPECT_TRUE(guard.validate_for_runtime(stored));
  auto r = guard.validate_for_start(stored);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (StartedWindow{12, 43}));
}

TEST_F(WindowGuardTest, NothingToGoOnIsNotFoundAndActivatesNothing) {
  const WindowGuardSpec empty = spec("");
  EXPECT_EQ(guard.validate_for_start(empty), std::unexpected(WindowGuardError::NotFound));
  EXPECT_EQ(guard.validate_for_runtime(empty), std::unexpected(WindowGuardError::NotFound));
  EXPECT_EQ(window_guard::window_rect(*sim, empty), std::unexpected(WindowGuardError::NotFound));
  EXPECT_EQ(window_guard::client_size(*sim, empty), std::unexpected(WindowGuardError::NotFound));
  EXPECT_EQ(window_guard::client_point_to_screen(*sim, empty, 1, 1),
            std::unexpected(WindowGuardError::NotFound));
  EXPECT_TRUE(sim->activation_log().empty());
  // An unknown application without a process id either.
  EXPECT_EQ(guard.validate_for_start(spec("Mail")), std::unexpected(WindowGuardError::NotFound));
}

TEST_F(WindowGuardTest, LiveFrameAndCoordinates) {
  WindowGuardSpec stored = spec("Editor");
  stored.hwnd = 12;  // stale: the frame is the resolved window's, not this one's
  EXPECT_EQ(window_guard::window_rect(*sim, stored), (WindowRect{-50, 20, 50, 100}));
  EXPECT_EQ(window_guard::client_size(*sim, stored), (window_guard::Size{100, 80}));
  EXPECT_EQ(window_guard::client_point_to_screen(*sim, stored, 10, 10),
            (window_guard::ScreenPoint{-40, 30}));

  sim->update_window(11, [](SimWindow& w) { w.frame = {2147483600, 2147483600, 100, 100}; });
  EXPECT_EQ(window_guard::window_rect(*sim, stored),
            (WindowRect{2147483600, 2147483600, 2147483647, 2147483647}));
  EXPECT_EQ(window_guard::client_point_to_screen(*sim, stored, 100, -2147483647),
            (window_guard::ScreenPoint{2147483647, -47}));
}

TEST_F(WindowGuardTest, FrameOfNoPositiveSizeGivesTheMainDisplay) {
  sim->update_window(11, [](SimWindow& w) { w.frame = {10, 10, 0, 0}; });
  EXPECT_EQ(window_guard::window_rect(*sim, spec("Editor")), (WindowRect{0, 0, 1440, 900}));
}

TEST_F(WindowGuardTest, UnreadableFrameIsNotFound) {
  sim->fail_call(Call::window_list, 2);  // the lookup succeeds, the frame query fails
  EXPECT_EQ(window_guard::client_size(*sim, spec("Editor")),
            std::unexpected(WindowGuardError::NotFound));
}

TEST_F(WindowGuardTest, DefaultGuardUsesTheProcessWidePlatform) {
  platform::ScopedPlatform scope(sim);
  SystemWindowGuard system;
  std::shared_ptr<window_guard::WindowGuard> shared = std::make_shared<SystemWindowGuard>();
  EXPECT_TRUE(system.validate_for_runtime(spec("Terminal")));
  EXPECT_EQ(shared->validate_for_start(spec("Terminal")), (StartedWindow{12, 43}));
  EXPECT_TRUE(window_guard::validate_for_runtime(spec("Editor")));
}

}  // namespace
