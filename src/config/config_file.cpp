#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/atomic_file.h"
#include "base/fd.h"
#include "base/private_folder.h"
#include "base/utc_time.h"
#include "base/utf8.h"
#include "json/json.h"

namespace pavro::config {
namespace {

namespace fs = std::filesystem;

constexpr float kDefaultThreshold = 0.75f;

std::string system_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// The whole file, or the errno of the failure; only a regular file of sane size is read.
std::expected<std::string, int> read_file(const fs::path& path) {
  return base::read_regular_file(path, kMaxSettingsBytes);
}

std::string utc_stamp() {
  return base::utc_text(std::chrono::system_clock::now(), base::UtcForm::Compact)
      .value_or("19700101T000000Z");
}

// True when an earlier kept copy of this file already holds exactly `bytes`.
bool already_kept(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  const std::string prefix = path.filename().string() + ".bad-";
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    if (it->file_size(ec) != bytes.size() || ec) {
      ec.clear();
      continue;
    }
    auto kept = read_file(it->path());
    if (kept && *kept == bytes) return true;
  }
  return false;
}

// Keeps an unusable settings file beside it as "<name>.bad-<UTC time>[-n]". When its bytes
// could be read they are copied (the file itself is left as it is); otherwise it is renamed.
void keep_unusable(const fs::path& path, const std::string* bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (bytes && bytes->empty()) return;  // nothing to lose
  if (bytes && already_kept(path, *bytes)) return;
  const std::string base = path.string() + ".bad-" + utc_stamp();
  for (int n = 1; n < 100; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    if (!bytes) {
      if (::access(name.c_str(), F_OK) == 0) continue;
      ::rename(path.c_str(), name.c_str());
      return;
    }
    base::UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return;
    }
    if (!base::write_all(fd.get(), *bytes) || ::fsync(fd.get()) != 0 || fd.close() != 0)
      ::unlink(name.c_str());
    return;
  }
}

struct Loaded {
  AppConfig config;
  bool changed = false;
};

// Steps shared by load_config and the threshold read: read, parse, migrate, repair hotkeys.
// `keep_bad` keeps an unusable file beside it; `defaults` builds the fallback settings.
template <class MakeDefaults>
std::optional<AppConfig> read_settings(const fs::path& path, bool keep_bad,
                                       MakeDefaults&& defaults) {
  auto bytes = read_file(path);
  if (!bytes) {
    if (keep_bad && bytes.error() != ENOENT && bytes.error() != ENOTDIR)
      keep_unusable(path, nullptr);
    return defaults();
  }
  if (!base::is_valid_utf8(*bytes)) {
    if (keep_bad) keep_unusable(path, &*bytes);
    return defaults();
  }
  auto parsed = json::from_text<AppConfig>(*bytes);
  if (!parsed) {
    std::fprintf(stderr, "Failed to parse config, using defaults: %s\n",
                 parsed.error().text().c_str());
    std::fflush(stderr);
    if (keep_bad) keep_unusable(path, &*bytes);
    return defaults();
  }
  return std::move(*parsed);
}

Loaded migrate(AppConfig config) {
  Loaded out{std::move(config), false};
  auto& tracking = out.config.behavior.runtime_tracking_max_duration_ms;
  if (tracking && *tracking == 10000) {
    tracking.reset();
    out.changed = true;
  }
  auto& hotkeys = out.config.preference.hotkeys;
  auto normalized = HotkeyConfig::normalize(hotkeys);
  if (!normalized) {
    hotkeys = HotkeyConfig::defaults();
    out.changed = true;
  } else if (*normalized != hotkeys) {
    hotkeys = std::move(*normalized);
    out.changed = true;
  }
  return out;
}

}  // namespace

AppConfig load_config(const fs::path& path) {
  // Settings are the user's alone: the file (through a link, what it names) is narrowed.
  base::narrow_to_owner(path, base::Links::followed);
  Loaded loaded = migrate(*read_settings(path, true, [] { return AppConfig::defaults(); }));
  if (loaded.changed) {
    if (auto saved = save_config(path, loaded.config); !saved) {
      std::fprintf(stderr, "Failed to persist migrated config: %s\n", saved.error().c_str());
      std::fflush(stderr);
    }
  }
  return std::move(loaded.config);
}

std::expected<void, std::string> save_config(const fs::path& path, const AppConfig& settings) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("failed to create config dir: " + system_text(ec.value()));
  }
  const std::string text = json::to_text(settings, json::Style::Pretty);

  // Replace the file the path names (through a link, the link's target).
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  // Settings saved unchanged (every start saves them) leave the file as it is: no write, and
  // no wait for the disk on the way to the first window.
  if (auto current = read_file(target); current && *current == text) return {};
  // Readable by the user alone, whatever the file it replaces allowed.
  auto written = base::write_file_atomically(target, text,
                                             {.mode = 0600, .keep_mode = false, .durable = true});
  if (!written) return std::unexpected("failed to write config: " + system_text(written.error()));
  return {};
}

float runtime_locate_threshold_from_config(const fs::path& path) {
  auto settings =
      read_settings(path, false, []() -> std::optional<AppConfig> { return std::nullopt; });
  if (!settings) return kDefaultThreshold;
  float t = settings->behavior.runtime_locate_threshold;
  if (t >= 0.0f && t <= 1.0f) return t;
  return kDefaultThreshold;
}

float runtime_locate_threshold_from_config() {
  const fs::path* path = CONFIG_PATH.get();
  if (!path) return kDefaultThreshold;
  return runtime_locate_threshold_from_config(*path);
}

}  // namespace pavro::config
