// The settings file: loading with defaults, migration and hotkey repair, and saving.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.h"

namespace pavro::config {

// A value stored once; later attempts to store another leave the first in place.
template <class T>
class SetOnce {
 public:
  // True when this call stored the value.
  bool set(T value) {
    bool stored = false;
    std::call_once(once_, [&] {
      value_ = std::move(value);
      ready_.store(true, std::memory_order_release);
      stored = true;
    });
    return stored;
  }
  // The stored value, or null before it is stored.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::once_flag once_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

// The settings file's path, stored by set-up.
inline SetOnce<std::filesystem::path> CONFIG_PATH;

// The largest settings file that is read; a larger one counts as unusable.
inline constexpr std::uint64_t kMaxSettingsBytes = 16ULL << 20;

// Never fails. Only a regular file is read: anything else at the path (a FIFO, a device)
// is unusable and left alone. A missing or unusable file gives AppConfig::defaults() (an unparsable
// one after "Failed to parse config, using defaults: {}" on standard error). A file that exists but
// cannot be used is first kept beside it as "<name>.bad-<UTC time>", so that the next save does not
// lose it. Settings that migration or hotkey repair changed are written back.
AppConfig load_config(const std::filesystem::path& path);

// Writes the whole settings in the indented form: to a temporary file in the same folder,
// flushed to disk, then renamed over the old file, so a failed write never leaves a
// truncated file. Errors: "failed to create config dir: {}", "failed to write config: {}".
std::expected<void, std::string> save_config(const std::filesystem::path& path,
                                             const AppConfig& settings);

// The file's runtimeLocateThreshold when it lies in [0, 1], otherwise 0.75; 0.75 also
// before CONFIG_PATH is set. Only reads the file.
float runtime_locate_threshold_from_config();
float runtime_locate_threshold_from_config(const std::filesystem::path& path);

}  // namespace pavro::config
