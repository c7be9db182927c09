#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/sim/sim_platform.h"
#include "screen/activation.h"

namespace {

using namespace std::chrono_literals;
using pavro::config::WindowGuardSpec;
using platform::Permission;
using platform::sim::SimPlatform;
using platform::sim::SimWindow;
using ::testing::ElementsAre;

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.add_window(SimWindow{
        .number = 7, .pid = 42, .owner = "Editor", .title = "a.txt", .frame = {0, 0, 300, 200}});
    sim.add_window_back(SimWindow{.number = 8,
                                  .pid = 42,
                                  .owner = "Editor",
                                  .title = "b.txt",
                                  .frame = {0, 0, 300, 200},
                                  .minimized = true});
    sim.add_window(SimWindow{.number = 3, .pid = 55, .owner = "Other", .frame = {0, 0, 100, 100}});
  }

  // Runs activate_window and measures the platform time it took.
  std::expected<void, std::string> activate(const WindowGuardSpec& spec) {
    const auto start = sim.clock().now();
    auto r = screen::activate_window(sim, spec);
    elapsed = sim.clock().now() - start;
    return r;
  }

  static WindowGuardSpec spec(std::optional<std::uint64_t> hwnd, std::optional<std::uint32_t> pid) {
    WindowGuardSpec s;
    s.hwnd = hwnd;
    s.pid = pid;
    return s;
  }

  SimPlatform sim;
  platform::Duration elapsed{};
};

TEST_F(ActivationTest, OnScreenWindowIsActivatedWithoutAccessibility) {
  sim.set_permission(Permission::accessibility, false);
  ASSERT_TRUE(activate(spec(7, std::nullopt)));
  EXPECT_EQ(elapsed, 30ms);
  EXPECT_THAT(sim.activation_log(), ElementsAre("activate 42"));
  EXPECT_EQ(sim.frontmost_pid(), 42);
}

TEST_F(ActivationTest, MinimisedWindowUnminimisesAndRaisesEveryWindowOfTheApplication) {
  ASSERT_TRUE(activate(spec(8, 999)));  // the window list's owner wins over the guard's pid
  EXPECT_EQ(elapsed, 80ms);
  EXPECT_THAT(sim.activation_log(),
              ElementsAre("activate 42", "ax_application 42", "frontmost 42 1", "windows 42",
                          "minimized 42/7 0", "raise 42/7", "minimized 42/8 0", "raise 42/8"));
  EXPECT_FALSE(sim.window(8)->minimized);
}

TEST_F(ActivationTest, MinimisedWindowWithoutAccessibilityIsDenied) {
  sim.set_permission(Permission::accessibility, false);
  auto r = activate(spec(8, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ACCESSIBILITY_PERMISSION_DENIED");
  EXPECT_EQ(elapsed, 0ms);
  // The application was still asked to activate first.
  EXPECT_EQ(sim.activation_log().front(), "activate 42");
  EXPECT_TRUE(sim.window(8)->minimized);
}

TEST_F(ActivationTest, VanishedWindowFallsBackToTheSpecsPid) {
  ASSERT_TRUE(activate(spec(12345, 55)));
  EXPECT_EQ(elapsed, 80ms);
  EXPECT_THAT(sim.activation_log(),
              ElementsAre("activate 55", "ax_application 55", "frontmost 55 1", "windows 55",
                          "minimized 55/3 0", "raise 55/3"));
}

TEST_F(ActivationTest, NoWindowAndNoUsablePidFailsAtOnce) {
  for (const auto& s : {spec(std::nullopt, std::nullopt), spec(12345, std::nullopt),
                        spec(std::nullopt, 2147483648u)}) {
    sim.clear_activation_log();
    auto r = activate(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "activate_failed");
    EXPECT_EQ(elapsed, 0ms);
    EXPECT_TRUE(sim.activation_log().empty());
  }
}

// Nothing can be activated for a process that does not exist (the id 0 names none): a
// success would tell the caller a window came to the front when none did.
TEST_F(ActivationTest, AProcessThatDoesNotExistIsNotActivated) {
  sim.clear_activation_log();
  for (std::uint32_t pid : {0u, 999999u}) {
    auto r = activate(spec(std::nullopt, pid));
    ASSERT_FALSE(r) << pid;
    EXPECT_EQ(r.error(), "activate_failed");
  }
  EXPECT_THAT(sim.activation_log(), ElementsAre("activate 999999"));
}

TEST_F(ActivationTest, WindowNumberIsTheLow32BitsOfHwnd) {
  ASSERT_TRUE(activate(spec((std::uint64_t{1} << 32) | 7, std::nullopt)));
  EXPECT_EQ(elapsed, 30ms);
  EXPECT_THAT(sim.activation_log(), ElementsAre("activate 42"));
}

TEST_F(ActivationTest, OtherFailuresAreAbsorbed) {
  using platform::sim::Call;
  // The application refuses to activate and a window refuses to raise: still success.
  sim.fail_call(Call::activate_application);
  sim.fail_call(Call::ax_raise);
  EXPECT_TRUE(activate(spec(8, std::nullopt)));
  auto minimise = [&] { sim.update_window(8, [](SimWindow& w) { w.minimized = true; }); };
  // A windows attribute that is not a list skips the raising.
  minimise();
  sim.script_ax_windows(42, platform::AxWindows{.is_list = false});
  sim.clear_activation_log();
  EXPECT_TRUE(activate(spec(8, std::nullopt)));
  EXPECT_THAT(sim.activation_log(),
              ElementsAre("activate 42", "ax_application 42", "frontmost 42 1", "windows 42"));
  // No accessibility element at all: skipped without error.
  sim.fail_call(Call::ax_application);
  minimise();
  EXPECT_TRUE(activate(spec(8, std::nullopt)));
}

TEST_F(ActivationTest, UnreadableWindowsAttributeIsDenied) {
  sim.script_ax_windows(42, std::unexpected(platform::AxError::no_value));
  auto r = activate(spec(8, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ACCESSIBILITY_PERMISSION_DENIED");
}

TEST(WindowInfoForId, AnswersTheEntryWithThatNumberOnly) {
  SimPlatform sim;
  sim.add_raw_entry(platform::Value("not a dictionary"));
  sim.add_raw_entry(platform::Dictionary{{"kCGWindowNumber", platform::Value(7.5)}});
  sim.add_window(SimWindow{.number = 7, .pid = 42, .owner = "Editor", .frame = {0, 0, 10, 10}});
  auto info = screen::window_info_for_id(sim, 7);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->find("kCGWindowOwnerPID")->to_i64(), 42);
  EXPECT_FALSE(screen::window_info_for_id(sim, 8));
  sim.fail_call(platform::sim::Call::window_list);
  EXPECT_FALSE(screen::window_info_for_id(sim, 7));
}

}  // namespace
