#include <gtest/gtest.h>

#include "updater/state.h"

namespace updater {
namespace {

TEST(UpdaterStateTest, HeldPackageIsSharedNotCopied) {
  UpdaterState state;
  EXPECT_FALSE(state.peek_downloaded());
  state.set_downloaded("1.2.0", std::vector<std::uint8_t>(1000, 7), "https://h/p.deb");
  const auto a = state.peek_downloaded();
  const auto b = state.peek_downloaded();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bytes.get(), b->bytes.get());
  state.clear_downloaded();
  EXPECT_FALSE(state.peek_downloaded());
  ASSERT_EQ(a->bytes->size(), 1000u);  // the copy keeps its bytes
  EXPECT_EQ((*a->bytes)[999], 7);
}

TEST(UpdaterStateTest, FlagsAreClaimedOnceAndReleasedByTheirClaimer) {
  UpdaterState state;
  {
    FlagClaim first(state.checking);
    ASSERT_TRUE(first);
    FlagClaim second(state.checking);
    EXPECT_FALSE(second);  // refused, and leaves the first claim in place
    EXPECT_TRUE(state.checking.active());
    FlagClaim other(state.downloading);  // the three guards are independent
    EXPECT_TRUE(other);
  }
  EXPECT_FALSE(state.checking.active());
  EXPECT_FALSE(state.downloading.active());
}

TEST(UpdaterStateTest, EmptyOverrideIsStoredAsNone) {
  UpdaterState state;
  state.set_endpoints_override(std::vector<std::string>{});
  EXPECT_FALSE(state.get_endpoints_override());
}

}  // namespace
}  // namespace updater
