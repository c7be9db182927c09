#include "platform/select.h"

#include <gtest/gtest.h>

#include "platform/backends.h"
#include "platform/sim/sim_platform.h"

namespace platform {
namespace {

TEST(Select, ForcedSimAndFallbacks) {
  auto forced = select_platform(std::string("sim"), std::string(":0"));
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->platform->name(), "sim");
  EXPECT_EQ(forced->reason, "PAVRO_PLATFORM=sim");

  auto no_display = select_platform(std::nullopt, std::nullopt);
  ASSERT_TRUE(no_display);
  EXPECT_EQ(no_display->platform->name(), "sim");

  // A display that cannot be reached falls back to the simulated desktop.
  auto unreachable = select_platform(std::nullopt, std::string(":9999"));
  ASSERT_TRUE(unreachable);
  EXPECT_EQ(unreachable->platform->name(), "sim");
  EXPECT_NE(unreachable->reason.find("simulated"), std::string::npos);
}

TEST(Select, ForcedValuesThatCannotBeHonouredAreErrors) {
  EXPECT_FALSE(select_platform(std::string("wayland"), std::nullopt));
  const auto x11 = select_platform(std::string("x11"), std::string(":9999"));
  ASSERT_FALSE(x11);
  EXPECT_NE(x11.error().find("PAVRO_PLATFORM=x11"), std::string::npos);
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

TEST(CurrentPlatform, DefaultSimUsesTheRealClock) {
  auto p = make_sim_platform();
  const Instant a = p->clock().now();
  p->clock().sleep_for(std::chrono::milliseconds{2});
  EXPECT_GE(p->clock().now() - a, std::chrono::milliseconds{2});
}

}  // namespace
}  // namespace platform
