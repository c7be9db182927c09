#include <gtest/gtest.h>

#include "updater/semver.h"

namespace updater {
namespace {

TEST(VersionText, ParsesTrimmedAndStripsLowerCaseV) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : {Case{" v1.2.3\t", true},
                        {"vv1.2.3", true},
                        {"V1.2.3", false},
                        {"1.2", false},
                        {"01.2.3", false},
                        {"1.2.3-", false},
                        {"1.2.3-01", false},
                        {"1.2.3+01", true},
                        {"1.2.3-a..b", false},
                        {"1.2.3-beta.1+build.7", true},
                        {"1.2.3 x", false},
                        {"18446744073709551615.0.0", true},
                        {"18446744073709551616.0.0", false}}) {
    EXPECT_EQ(parse_version_str(c.text).has_value(), c.ok) << c.text;
  }
  const auto v = parse_version_str("  vv1.2.3-rc.1+b.2 ");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"b", "2"}));
  // The running version is read strictly: no trimming, no "v".
  EXPECT_FALSE(parse_semver("v1.2.3"));
  EXPECT_FALSE(parse_semver(" 1.2.3"));
}

TEST(VersionOrder, NewerOnlyWhenStrictlyAfter) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  };
  for (const Case& c : {Case{"1.2.3", "1.2.3", false},
                        {"1.2.4", "1.2.3", true},
                        {"1.2.3", "1.2.4", false},
                        {"1.10.0", "1.9.9", true},
                        {"1.2.3", "1.2.3-beta.2", true},
                        {"1.2.3-beta.2", "1.2.3", false},
                        {"1.2.3-beta.10", "1.2.3-beta.2", true},
                        {"1.2.3-beta", "1.2.3-2", true},  // alphanumeric after numeric
                        {"1.2.3-beta.1", "1.2.3-beta", true},
                        {"1.2.3-alpha", "1.2.3-beta", false},
                        {"1.2.3+1", "1.2.3", true},
                        {"1.2.3+2", "1.2.3+1", true},
                        {"1.2.3+01", "1.2.3+1", true},  // equal value: the shorter text first
                        {"1.2.3+10", "1.2.3+9", true},
                        {"1.2.3+a", "1.2.3+9", true},
                        {"1.2.3+1.1", "1.2.3+1", true},
                        {"2.0.0-rc.1", "1.99.99+z", true}}) {
    const auto a = parse_version_str(c.candidate);
    const auto b = parse_version_str(c.running);
    ASSERT_TRUE(a && b) << c.candidate << " " << c.running;
    EXPECT_EQ(is_newer(*a, *b), c.newer) << c.candidate << " vs " << c.running;
  }
}

}  // namespace
}  // namespace updater
