#pragma once
// What every update command shares: the last update found, the verified package held in
// memory, the endpoint override and the activity flags.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace updater {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct DownloadedUpdate {
  std::string version;
  std::optional<std::string> source_url;
  // One immutable buffer shared by every copy; copies never copy the bytes.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// One activity flag: claimed by compare-and-exchange, released only by its claimer.
class ActivityFlag {
 public:
  bool try_claim() {
    bool expected = false;
    return flag_.compare_exchange_strong(expected, true);
  }
  void release() { flag_.store(false); }
  bool active() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
};

// Releases a claimed flag when the operation ends, whichever way it ends.
class FlagClaim {
 public:
  explicit FlagClaim(ActivityFlag& flag) : flag_(flag.try_claim() ? &flag : nullptr) {}
  ~FlagClaim() {
    if (flag_) flag_->release();
  }
  FlagClaim(const FlagClaim&) = delete;
  FlagClaim& operator=(const FlagClaim&) = delete;
  explicit operator bool() const { return flag_ != nullptr; }
  // Releases the flag before the claim goes out of scope.
  void release() {
    if (flag_) flag_->release();
    flag_ = nullptr;
  }

 private:
  ActivityFlag* flag_;
};

class UpdaterState {
 public:
  void set_last_update(UpdateInfo info);
  void clear_last_update();
  // Clears the last update found when it is still the release with this package URL and
  // signature (a newer check may have replaced it meanwhile).
  void forget_last_update(std::string_view url, std::string_view signature);
  std::optional<UpdateInfo> last_update() const;

  void set_downloaded(std::string version, std::vector<std::uint8_t> bytes,
                      std::optional<std::string> source_url);
  std::optional<DownloadedUpdate> peek_downloaded() const;
  void clear_downloaded();

  std::optional<std::vector<std::string>> get_endpoints_override() const;
  // An empty list is stored as none.
  void set_endpoints_override(std::optional<std::vector<std::string>> endpoints);

  ActivityFlag checking;
  ActivityFlag installing;
  ActivityFlag downloading;
  std::atomic<bool> auto_update_enabled{true};
  // The delayed exit after an install (schedule_app_exit_for_update). State that goes away
  // first stops the delay and waits for it: the exit is not asked for any more.
  std::jthread exit_timer;

 private:
  mutable std::mutex last_update_mutex_;
  std::optional<UpdateInfo> last_update_;
  mutable std::mutex downloaded_mutex_;
  std::optional<DownloadedUpdate> downloaded_;
  mutable std::mutex endpoints_mutex_;
  std::optional<std::vector<std::string>> endpoints_override_;
};

}  // namespace updater
