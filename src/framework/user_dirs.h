// The per-user base directories of the application, following the XDG base-directory rules.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/app_handle.h"

namespace framework {

struct UserDirs {
  Result<std::filesystem::path> config;
  Result<std::filesystem::path> data;
  Result<std::filesystem::path> logs;
  Result<std::filesystem::path> cache;
  Result<std::filesystem::path> runtime;
  Result<std::filesystem::path> temp;
};

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Resolves the directories from the environment given by `env`:
//   config  $XDG_CONFIG_HOME/pavro      (default ~/.config/pavro)
//   data    $XDG_DATA_HOME/pavro        (default ~/.local/share/pavro)
//   logs    $XDG_STATE_HOME/pavro/logs  (default ~/.local/state/pavro/logs)
//   cache   $XDG_CACHE_HOME/pavro       (default ~/.cache/pavro)
//   runtime $XDG_RUNTIME_DIR/pavro      (an error when unset)
//   temp    $TMPDIR                     (default /tmp)
// As the XDG rules say, an empty or relative value counts as unset. HOME must be absolute
// for the defaults; otherwise the directories that need it are errors.
UserDirs resolve_user_dirs(const EnvLookup& env);

// The same from the process environment.
UserDirs resolve_user_dirs();

// Every directory below one root folder (root/config/pavro, root/data/pavro,
// root/state/pavro/logs, root/cache/pavro, root/runtime/pavro, root/tmp): for tests.
UserDirs user_dirs_under(const std::filesystem::path& root);

}  // namespace framework
