#include "framework/user_dirs.h"

#include <cstdlib>

#include "framework/app_info.h"

namespace framework {
namespace {

namespace fs = std::filesystem;

// An absolute, non-empty value of `name`, or nothing.
std::optional<fs::path> absolute_var(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

// $NAME, or $HOME joined with `fallback`.
Result<fs::path> base_dir(const EnvLookup& env, const char* name, const char* fallback) {
  if (auto dir = absolute_var(env, name)) return *dir;
  if (auto home = absolute_var(env, "HOME")) return *home / fallback;
  return std::unexpected(std::string("cannot resolve ") + name +
                         ": neither it nor HOME is set to an absolute path");
}

Result<fs::path> app_dir(Result<fs::path> base) {
  if (!base) return base;
  return *base / kAppDirName;
}

}  // namespace

UserDirs resolve_user_dirs(const EnvLookup& env) {
  UserDirs dirs;
  dirs.config = app_dir(base_dir(env, "XDG_CONFIG_HOME", ".config"));
  dirs.data = app_dir(base_dir(env, "XDG_DATA_HOME", ".local/share"));
  dirs.logs = app_dir(base_dir(env, "XDG_STATE_HOME", ".local/state"));
  if (dirs.logs) *dirs.logs /= "logs";
  dirs.cache = app_dir(base_dir(env, "XDG_CACHE_HOME", ".cache"));
  if (auto runtime = absolute_var(env, "XDG_RUNTIME_DIR")) {
    dirs.runtime = *runtime / kAppDirName;
  } else {
    dirs.runtime = std::unexpected(std::string(
        "cannot resolve the runtime directory: XDG_RUNTIME_DIR is not set to an absolute "
        "path"));
  }
  dirs.temp = absolute_var(env, "TMPDIR").value_or(fs::path("/tmp"));
  return dirs;
}

UserDirs resolve_user_dirs() {
  return resolve_user_dirs([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

UserDirs user_dirs_under(const std::filesystem::path& root) {
  UserDirs dirs;
  dirs.config = root / "config" / kAppDirName;
  dirs.data = root / "data" / kAppDirName;
  dirs.logs = root / "state" / kAppDirName / "logs";
  dirs.cache = root / "cache" / kAppDirName;
  dirs.runtime = root / "runtime" / kAppDirName;
  dirs.temp = root / "tmp";
  return dirs;
}

}  // namespace framework
