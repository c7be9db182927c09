#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/manifest.h"

namespace updater {
namespace {

struct Answer {
  std::vector<std::string> lines;
  std::expected<ReleaseManifest, UpdaterError> read(long status, const std::string& body) {
    return read_release_answer(status, body, [this](const std::string& l) { lines.push_back(l); });
  }
};

const std::string kManifest =
    R"({"version":"1.3.0","notes":"n","platforms":{"linux-x86_64":{"url":"https://h/p.deb","signature":"c2ln"}}})";

TEST(ReleaseAnswer, EnvelopeOrBareAndTheirFailures) {
  struct Case {
    long status;
    std::string body;
    bool ok;
    std::string line_prefix;  // "" when no line is expected
  };
  const std::vector<Case> cases = {
      {200, R"({"code":0,"data":)" + kManifest + "}", true, ""},
      {200, kManifest, true, ""},
      {503, R"({"code":0,"data":)" + kManifest + "}", false,
       "[Updater] check_update api non-200: status=503 Service Unavailable body="},
      {200, "not json", false, "[Updater] check_update api json parse failed: "},
      {200, R"({"code":7,"data":)" + kManifest + "}", false,
       "[Updater] check_update api code!=0: code=7 body="},
      {200, R"({"code":0})", false, ""},
      {200, R"({"code":0,"data":null})", false, "[Updater] check_update api data parse failed: "},
      // A code that is not a 64-bit integer makes the whole answer a bare manifest.
      {200, R"({"code":"0","data":)" + kManifest + "}", false,
       "[Updater] check_update api manifest parse failed: "},
      {200, R"({"code":0.0,"data":)" + kManifest + "}", false,
       "[Updater] check_update api manifest parse failed: "},
      {200, R"({"version":"1.0.0","platforms":[]})", false,
       "[Updater] check_update api manifest parse failed: "},
      {200, R"({"version":"1.0.0","notes":5})", false,
       "[Updater] check_update api manifest parse failed: "},
      // Every entry is read, those of other platforms included.
      {200,
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"},"windows-x86_64":{"url":"u"}}})",
       false, "[Updater] check_update api manifest parse failed: "},
      {200, R"(["1.0.0",null,null,null,"u","s"])", true, ""},
      {200, R"(["1.0.0",null,null,null,"u"])", false,
       "[Updater] check_update api manifest parse failed: "},
  };
  for (const auto& c : cases) {
    Answer a;
    EXPECT_EQ(a.read(c.status, c.body).has_value(), c.ok) << c.body;
    if (c.line_prefix.empty()) {
      EXPECT_TRUE(a.lines.empty()) << c.body;
    } else {
      ASSERT_EQ(a.lines.size(), 1u) << c.body;
      EXPECT_TRUE(a.lines[0].starts_with(c.line_prefix)) << a.lines[0];
    }
    if (!c.ok) {
      auto r = a.read(c.status, c.body);
      EXPECT_EQ(r.error().error_code, "UPDATER_CHECK_FAILED");
    }
  }
}

TEST(ReleaseAnswer, DuplicateMemberLastWinsAndNullsMeanAbsent) {
  Answer a;
  auto m = a.read(
      200,
      R"({"version":"1.0.0","version":"2.0.0","notes":null,"platforms":null,"url":"u","signature":"s"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, "2.0.0");
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->platforms);
}

ReleaseManifest with_platforms(std::map<std::string, ReleaseManifestPlatform> p) {
  ReleaseManifest m;
  m.version = "1.0.0";
  m.platforms = std::move(p);
  m.url = "top-url";
  m.signature = "top-sig";
  return m;
}

TEST(PlatformSelection, KeyFromQueryWithArchAliases) {
  const std::string own = own_platform_key();
  struct Case {
    std::string endpoint;
    std::map<std::string, ReleaseManifestPlatform> platforms;
    std::optional<std::string> chosen_url;
  };
  const std::vector<Case> cases = {
      {"https://h/r?platform=linux&arch=x64",
       {{"linux-x86_64", {"a", "s"}}, {"linux-aarch64", {"b", "s"}}},
       "a"},
      {"https://h/r?platform=linux&arch=ARM64",
       {{"linux-x86_64", {"a", "s"}}, {"linux-aarch64", {"b", "s"}}},
       "b"},
      {"https://h/r?platform=Mac&arch=universal",
       {{"Mac-universal", {"m", "s"}}, {"mac-universal", {"x", "s"}}},
       "m"},
      {"https://h/r?platform=linux&arch=i686&arch=amd64",
       {{"linux-x86_64", {"a", "s"}}, {"linux-i686", {"i", "s"}}},
       "a"},
      // Two entries, none under the key: the top-level url is not consulted.
      {"https://h/r?platform=linux&arch=riscv64",
       {{"linux-x86_64", {"a", "s"}}, {"linux-aarch64", {"b", "s"}}},
       std::nullopt},
      // A lone entry for another system is never taken.
      {"https://h/r?platform=linux&arch=x64", {{"windows-x86_64", {"w", "s"}}}, std::nullopt},
      {"not a url", {{"windows-x86_64", {"w", "s"}}}, std::nullopt},
      // A lone entry under this machine's own key is taken when the query names none.
      {"not a url", {{own, {"own", "s"}}}, "own"},
      {"https://h/r?channel=stable", {{own, {"own", "s"}}}, "own"},
      {"https://h/r", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = select_platform_manifest(c.endpoint, with_platforms(c.platforms));
    ASSERT_EQ(r.has_value(), c.chosen_url.has_value()) << c.endpoint;
    if (r) {
      EXPECT_EQ(r->url, *c.chosen_url) << c.endpoint;
    }
  }
}

TEST(PlatformSelection, TopLevelPackageOnlyWithoutPlatforms) {
  ReleaseManifest m;
  m.version = "1.0.0";
  m.url = "u";
  EXPECT_FALSE(select_platform_manifest("https://h/r", m));
  m.signature = "s";
  auto r = select_platform_manifest("https://h/r", m);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->url, "u");
}

TEST(LogTruncation, CountsCharactersNotBytes) {
  EXPECT_EQ(truncate_for_log(std::string(512, 'a'), 512), std::string(512, 'a'));
  EXPECT_EQ(truncate_for_log(std::string(513, 'a'), 512), std::string(512, 'a') + "...");
  EXPECT_EQ(truncate_for_log("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9...");
  EXPECT_EQ(truncate_for_log("", 0), "");
}

TEST(QueryValues, DecodesAndTakesTheLastPair) {
  EXPECT_EQ(url_query_value("https://h/r?a=1&b=x+y%2Fz&a=2#frag", "a"), "2");
  EXPECT_EQ(url_query_value("https://h/r?a=1&b=x+y%2Fz", "b"), "x y/z");
  EXPECT_FALSE(url_query_value("https://h/r?a=1", "b"));
  EXPECT_FALSE(url_query_value("h/r?a=1", "a"));
}

}  // namespace
}  // namespace updater
