// The click controller on a real X server: runs click the test target window, follow it
// when it moves and end with "window_closed" when it goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "click_controller/click_controller.h"
#include "support/temp_dir.h"
#include "x11/platform/x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using click_controller::ClickController;
using click_engine::ClickStatus;
namespace cfg = pavro::config;
using x11test::eventually;
using x11test::Target;

// Counts the clicks that were posted successfully (a run's clicks are posted as a stream).
class CountingAdapter final : public click_engine::ClickAdapter {
 public:
  explicit CountingAdapter(std::shared_ptr<platform::Platform> p) : real_(std::move(p)) {}
  click_engine::ClickResult click(std::int32_t x, std::int32_t y,
                                  click_engine::ClickButton b) override {
    auto r = real_.click(x, y, b);
    if (r) ++posted;
    return r;
  }
  click_engine::ClickResult stream_click(std::int32_t x, std::int32_t y,
                                         click_engine::ClickButton b, bool at_pointer) override {
    auto r = real_.stream_click(x, y, b, at_pointer);
    if (r) ++posted;
    return r;
  }
  void settle() override { real_.settle(); }
  std::atomic<int> posted{0};

 private:
  click_engine::PlatformClickAdapter real_;
};

class ClickX11 : public x11test::X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto p = platform::x11::X11Platform::create("");
    ASSERT_TRUE(p) << p.error();
    shared = std::shared_ptr<platform::Platform>(std::move(*p));
    adapter = std::make_shared<CountingAdapter>(shared);
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    controller.reset();
    X11Test::TearDown();
  }

  ClickController& make(cfg::TargetSpec target, std::uint64_t interval_ms,
                        std::optional<std::uint64_t> max_ms) {
    cfg::AppConfig settings{};
    settings.behavior.strategy = {"fixed_interval", {{"intervalMs", interval_ms}}};
    settings.behavior.max_duration_ms = max_ms;
    settings.behavior.mode_state =
        cfg::ModeState{.static_lock = cfg::ModeStateStaticLock{std::move(target)}};
    controller.emplace(dir / "config.json", settings,
                       click_controller::Environment{.platform = shared, .adapter = adapter});
    return *controller;
  }

  // The window identity of a running target, as the picker would store it.
  cfg::WindowGuardSpec spec_of(const Target& t) {
    cfg::WindowGuardSpec w;
    w.exe = t.options().wm_class;
    w.title = t.options().title;
    w.pid = static_cast<std::uint32_t>(t.pid());
    w.hwnd = t.window();
    return w;
  }

  std::shared_ptr<platform::Platform> shared;
  std::shared_ptr<CountingAdapter> adapter;
  testsupport::TempDir temp{"pavro-click-x11"};
  std::filesystem::path dir = temp.path();
  std::optional<ClickController> controller;
};

TEST_F(ClickX11, ATwentyMillisecondRunClicksTheTargetOnEveryTick) {
  // At a screen point and at the pointer (put there first): every click lands where asked,
  // with no motion of its own, and every click made has landed once the run has ended.
  const cfg::TargetSpec targets[] = {cfg::ScreenPoint{300, 250, std::nullopt}, cfg::TargetSpec{}};
  auto target = start_target({.title = "Pavro Click Target", .geometry = "400x300+200+150"});
  for (const cfg::TargetSpec& spec : targets) {
    SCOPED_TRACE(spec.is_none() ? "at the pointer" : "at a point");
    platform::MouseEvent to{.type = platform::EventType::mouse_moved, .location = {300, 250}};
    ASSERT_TRUE(shared->events().post_mouse_event(to).has_value());
    ASSERT_TRUE(target->wait_for("motion"));
    target->clear_log();
    adapter->posted = 0;
    // One second at 20 ms: clicks at 20, 40, ... 980 ms; none at the limit itself. On a busy
    // machine a tick more than one interval late moves the schedule on instead of catching
    // up, so fewer clicks are made then, never more; every click made reaches the window whole.
    auto& c = make(spec, 20, 1000);
    ASSERT_EQ(c.start(), ClickStatus::Running);
    ASSERT_TRUE(eventually([&] { return c.stop_reason().has_value(); }, 5000ms));
    EXPECT_EQ(c.status(), ClickStatus::Idle);
    EXPECT_EQ(c.stop_reason(), safety::SafetyStopReason::DurationExceeded);
    const int posted = adapter->posted.load();
    EXPECT_LE(posted, 49);
    EXPECT_GE(posted, 25);
    ASSERT_TRUE(target->wait_for("button_release", static_cast<std::size_t>(posted)));
    std::this_thread::sleep_for(100ms);
    const auto presses = target->events("button_press");
    EXPECT_EQ(presses.size(), static_cast<std::size_t>(posted));
    EXPECT_EQ(target->events("button_release").size(), static_cast<std::size_t>(posted));
    EXPECT_TRUE(target->events("motion").empty());
    for (const auto& p : presses) {
      EXPECT_EQ(p.num("button"), 1);
      EXPECT_EQ(p.num("root_x"), 300);
      EXPECT_EQ(p.num("root_y"), 250);
    }
    controller.reset();
  }
}

// The loop's thread opens its X connection when the run starts, not at the first click's
// deadline, which would make that click late by the set-up.
TEST_F(ClickX11, TheLoopThreadConnectsBeforeItsFirstDeadline) {
  auto target = start_target({.title = "Pavro Early Target", .geometry = "300x200+200+150"});
  auto& c = make(cfg::ScreenPoint{300, 250, std::nullopt}, 2000, std::nullopt);
  // This thread's connection of the run's platform is open before the count is taken.
  ASSERT_TRUE(shared->events().pointer_location().has_value());
  const std::size_t before = platform::x11::Connection::open_count();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  EXPECT_TRUE(eventually([&] { return platform::x11::Connection::open_count() > before; }, 1500ms));
  EXPECT_EQ(adapter->posted.load(), 0) << "the first click came before the connection";
  c.stop(std::nullopt);
}

TEST_F(ClickX11, AWindowRelativeRunFollowsTheWindowAndEndsWhenItCloses) {
  auto target = start_target({.title = "Pavro Follow Target", .geometry = "400x300+200+150"});
  ASSERT_NE(target->window(), 0u);
  auto& c = make(cfg::WindowRelative{50, 60, spec_of(*target)}, 50, std::nullopt);
  target->clear_log();
  ASSERT_EQ(c.start(), ClickStatus::Running);
  ASSERT_TRUE(target->wait_for("button_press", 3));

  const std::string id = std::to_string(target->window());
  ASSERT_EQ(std::system(("xdotool windowmove " + id + " 700 400").c_str()), 0);
  // Clicks keep landing on the same spot of the window, at its new place.
  ASSERT_TRUE(eventually([&] {
    const auto p = target->events("button_press");
    return !p.empty() && p.back().num("root_x") != p.front().num("root_x");
  }));
  // The point counts from the window's frame, title bar included.
  const auto before = target->events("button_press").front();
  const auto after = target->events("button_press").back();
  const platform::Rect frame = bounds_of(*entry_of(target->window()));
  const platform::Rect client = client_area(target->window());
  const int x = 50 - static_cast<int>(client.x - frame.x);
  const int y = 60 - static_cast<int>(client.y - frame.y);
  EXPECT_EQ(after.num("x"), x);
  EXPECT_EQ(after.num("y"), y);
  EXPECT_EQ(before.num("x"), x);
  EXPECT_EQ(before.num("y"), y);
  EXPECT_EQ(after.num("root_x") - before.num("root_x"), 500);
  EXPECT_EQ(after.num("root_y") - before.num("root_y"), 250);
  EXPECT_EQ(c.status(), ClickStatus::Running);

  target.reset();  // the window closes
  ASSERT_TRUE(eventually([&] { return c.stop_reason().has_value(); }, 5000ms));
  EXPECT_EQ(c.status(), ClickStatus::Idle);
  EXPECT_EQ(c.stop_reason(), safety::SafetyStopReason::WindowClosed);
  EXPECT_EQ(safety::text_or_user_stop(c.stop_reason()), "window_closed");
}

}  // namespace
