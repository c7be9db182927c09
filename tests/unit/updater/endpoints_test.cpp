#include <gtest/gtest.h>

#include "updater/endpoints.h"
#include "updater/manifest.h"

namespace updater {
namespace {

using List = std::vector<std::string>;

TEST(SplitEndpoints, JsonArrayOrSeparatedText) {
  struct Case {
    std::string text;
    List expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"  \t ", {}},
      {" ; , ;", {}},
      {"https://a/x", {"https://a/x"}},
      {" https://a ; https://b ;https://c ", {"https://a", "https://b", "https://c"}},
      {R"([" https://a ", "", "https://b"])", {"https://a", "https://b"}},
      {R"(["https://a", 3])", {R"(["https://a")", "3]"}},
      {"https://a/x?q=1,2", {"https://a/x?q=1", "2"}},
      {R"(["https://a/x?q=1,2"])", {"https://a/x?q=1,2"}},
      {R"(["https://a"] tail)", {R"(["https://a"] tail)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_endpoints(c.text), c.expected) << c.text;
}

TEST(SetUpdaterEndpoints, StoresOverrideAndAlwaysDropsLastUpdateAndPackage) {
  UpdaterState state;
  for (const std::optional<std::string>& text :
       {std::optional<std::string>("https://a;https://b"),
        std::optional<std::string>("https://a;https://b"), std::optional<std::string>(),
        std::optional<std::string>(" ; ")}) {
    state.set_last_update({"2.0.0", std::nullopt, "u", "s"});
    state.set_downloaded("2.0.0", {1, 2, 3}, "u");
    set_updater_endpoints(state, text);
    EXPECT_FALSE(state.last_update());
    EXPECT_FALSE(state.peek_downloaded());
  }
  EXPECT_FALSE(state.get_endpoints_override());
  set_updater_endpoints(state, "https://a;https://b");
  EXPECT_EQ(state.get_endpoints_override(), (List{"https://a", "https://b"}));
}

TEST(EffectiveEndpoint, HostIsFixedAndOnlyAllowListedParametersPass) {
  const std::string base = "https://127.0.0.1:8443/releases/latest";
  UpdaterState state;
  const std::string builtin = resolve_effective_api_endpoint(state, base);
  EXPECT_TRUE(builtin.starts_with(base + "?platform=linux&arch=")) << builtin;
  EXPECT_TRUE(builtin.ends_with("&channel=stable"));
  // The built-in query names this machine's key.
  EXPECT_EQ("linux-" + normalize_arch(*url_query_value(builtin, "arch")), own_platform_key());

  set_updater_endpoints(state,
                        "http://evil.example/releases/latest?platform=linux&arch=x64&channel=beta&"
                        "install_channel=deb&token=x&url=http%3A%2F%2Fevil;https://second");
  EXPECT_EQ(resolve_effective_api_endpoint(state, base),
            base + "?platform=linux&arch=x64&channel=beta&install_channel=deb");

  set_updater_endpoints(state, "not a url");
  EXPECT_EQ(resolve_effective_api_endpoint(state, base), base);

  set_updater_endpoints(state, std::nullopt);
  EXPECT_EQ(resolve_effective_api_endpoint(state, base), builtin);
}

TEST(AutoUpdatePreference, StoredAsSent) {
  UpdaterState state;
  EXPECT_TRUE(state.auto_update_enabled.load());
  set_auto_update_enabled(state, false);
  EXPECT_FALSE(state.auto_update_enabled.load());
}

}  // namespace
}  // namespace updater
