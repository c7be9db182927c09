#include "platform/select.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/backends.h"
#include "platform/sim/sim_platform.h"

namespace platform {
namespace {

TEST(Select, OnlyAnExplicitRequestSelectsTheSimulatedDesktop) {
  auto forced = select_platform({.forced = "sim", .display = ":0", .wayland_display = "wl-0"});
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->platform->name(), "sim");
  EXPECT_EQ(forced->reason, "PAVRO_PLATFORM=sim");
  EXPECT_TRUE(forced->note.empty());
}

// Without PAVRO_PLATFORM=sim a display that cannot be used is an error naming it, whether
// x11 was asked for or not; nothing falls back to the simulated desktop.
TEST(Select, MissingOrDeadDisplaysAreErrorsThatNameThem) {
  struct Case {
    SelectionInputs in;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {{}, {"DISPLAY is not set", "PAVRO_PLATFORM=sim"}},
      {{.display = ""}, {"DISPLAY is not set"}},
      {{.forced = "x11"}, {"DISPLAY is not set"}},
      {{.display = ":9999"}, {"\":9999\"", "PAVRO_PLATFORM=sim"}},
      {{.forced = "x11", .display = ":9999"}, {"\":9999\""}},
      {{.wayland_display = "wayland-0"}, {"Wayland", "wayland-0", "X11 windows", "DISPLAY"}},
  };
  for (const Case& c : cases) {
    auto s = select_platform(c.in);
    ASSERT_FALSE(s) << "selected " << s->platform->name()
                    << " for DISPLAY=" << c.in.display.value_or("(unset)");
    for (const auto& m : c.mentions)
      EXPECT_NE(s.error().find(m), std::string::npos) << s.error() << " lacks " << m;
  }
}

TEST(Select, UnknownForcedValuesAreErrors) {
  auto s = select_platform({.forced = "wayland", .display = ":0"});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("\"wayland\""), std::string::npos) << s.error();
}

TEST(CurrentPlatform, ScopedInstallReplacesAndRestores) {
  auto sim = std::make_shared<sim::SimPlatform>();
  auto before = current_shared();
  {
    ScopedPlatform scope(sim);
    EXPECT_EQ(&current(), sim.get());
  }
  EXPECT_EQ(current_shared(), before);
}

// With nothing installed, the simulated desktop stands in only when PAVRO_PLATFORM=sim asks
// for it; otherwise every call fails instead of pretending to click and type.
TEST(CurrentPlatform, DefaultIsTheSimulationOnlyWhenAskedFor) {
  const char* env = std::getenv("PAVRO_PLATFORM");
  const std::optional<std::string> saved_env = env ? std::optional<std::string>(env) : std::nullopt;
  auto saved = install(nullptr);

  ::unsetenv("PAVRO_PLATFORM");
  EXPECT_EQ(current().name(), "none");
  install(nullptr);
  ::setenv("PAVRO_PLATFORM", "x11", 1);
  EXPECT_EQ(current().name(), "none");
  install(nullptr);
  ::setenv("PAVRO_PLATFORM", "sim", 1);
  EXPECT_EQ(current().name(), "sim");

  install(std::move(saved));
  if (saved_env)
    ::setenv("PAVRO_PLATFORM", saved_env->c_str(), 1);
  else
    ::unsetenv("PAVRO_PLATFORM");
}

TEST(CurrentPlatform, UnavailableDesktopFailsEveryCall) {
  auto p = make_unavailable_platform("no desktop here");
  EXPECT_EQ(p->name(), "none");
  MouseEvent m;
  EXPECT_FALSE(p->events().post_mouse_event(m));
  KeyEvent k;
  k.text = u"a";
  EXPECT_FALSE(p->events().post_key_event(k));
  EXPECT_FALSE(p->events().pointer_location());
  EXPECT_FALSE(p->displays().active_displays());
  EXPECT_FALSE(p->windows().window_list(WindowListOption::all, 0));
  EXPECT_FALSE(p->activation().activate_application(1));
  Image img;
  EXPECT_FALSE(p->capture().capture_rect(p->displays().main_display(), {0, 0, 10, 10}, img));
  EXPECT_FALSE(p->taps().create_event_tap(
      {TapLocation::session, TapMode::listen_only, mask_of(EventType::key_down)},
      [](const InputEvent&) { return TapVerdict::pass; }));
  for (Permission perm :
       {Permission::accessibility, Permission::screen_recording, Permission::input_monitoring}) {
    EXPECT_FALSE(p->permissions().check(perm));
    EXPECT_FALSE(p->permissions().request(perm));
  }
  const CapabilityReport report = p->capabilities();
  EXPECT_FALSE(report.available(Facility::post_events));
  EXPECT_NE(report.describe().find("no desktop here"), std::string::npos);
}

TEST(CurrentPlatform, DefaultSimUsesTheRealClock) {
  auto p = make_sim_platform();
  const Instant a = p->clock().now();
  p->clock().sleep_for(std::chrono::milliseconds{2});
  EXPECT_GE(p->clock().now() - a, std::chrono::milliseconds{2});
}

}  // namespace
}  // namespace platform
