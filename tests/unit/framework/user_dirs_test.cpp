#include "framework/user_dirs.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Env = std::map<std::string, std::string>;

framework::UserDirs resolve(const Env& env) {
  return framework::resolve_user_dirs([&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(ResolveUserDirs, XdgVariablesWin) {
  auto dirs = resolve({{"HOME", "/home/u"},
                       {"XDG_CONFIG_HOME", "/x/config"},
                       {"XDG_DATA_HOME", "/x/data"},
                       {"XDG_STATE_HOME", "/x/state"},
                       {"XDG_CACHE_HOME", "/x/cache"},
                       {"XDG_RUNTIME_DIR", "/run/user/1000"},
                       {"TMPDIR", "/x/tmp"}});
  EXPECT_EQ(dirs.config, "/x/config/pavro");
  EXPECT_EQ(dirs.data, "/x/data/pavro");
  EXPECT_EQ(dirs.logs, "/x/state/pavro/logs");
  EXPECT_EQ(dirs.cache, "/x/cache/pavro");
  EXPECT_EQ(dirs.runtime, "/run/user/1000/pavro");
  EXPECT_EQ(dirs.temp, "/x/tmp");
}

TEST(ResolveUserDirs, DefaultsBelowHomeAndRelativeValuesIgnored) {
  auto dirs = resolve({{"HOME", "/home/u"},
                       {"XDG_CONFIG_HOME", "relative"},
                       {"XDG_DATA_HOME", ""},
                       {"TMPDIR", "tmp"}});
  EXPECT_EQ(dirs.config, "/home/u/.config/pavro");
  EXPECT_EQ(dirs.data, "/home/u/.local/share/pavro");
  EXPECT_EQ(dirs.logs, "/home/u/.local/state/pavro/logs");
  EXPECT_EQ(dirs.cache, "/home/u/.cache/pavro");
  EXPECT_FALSE(dirs.runtime);
  EXPECT_EQ(dirs.temp, "/tmp");
}

TEST(ResolveUserDirs, NoHomeMeansErrorsNotGuesses) {
  auto dirs = resolve({{"XDG_DATA_HOME", "/x/data"}});
  EXPECT_FALSE(dirs.config);
  EXPECT_NE(dirs.config.error().find("XDG_CONFIG_HOME"), std::string::npos);
  EXPECT_EQ(dirs.data, "/x/data/pavro");
  EXPECT_FALSE(dirs.logs);
  EXPECT_FALSE(dirs.cache);
}

}  // namespace
