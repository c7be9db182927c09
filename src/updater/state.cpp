#include "updater/state.h"

namespace updater {

void UpdaterState::set_last_update(UpdateInfo info) {
  std::lock_guard lock(last_update_mutex_);
  last_update_ = std::move(info);
}

void UpdaterState::clear_last_update() {
  std::lock_guard lock(last_update_mutex_);
  last_update_.reset();
}

void UpdaterState::forget_last_update(std::string_view url, std::string_view signature) {
  std::lock_guard lock(last_update_mutex_);
  if (last_update_ && last_update_->url == url && last_update_->signature == signature)
    last_update_.reset();
}

std::optional<UpdateInfo> UpdaterState::last_update() const {
  std::lock_guard lock(last_update_mutex_);
  return last_update_;
}

void UpdaterState::set_downloaded(std::string version, std::vector<std::uint8_t> bytes,
                                  std::optional<std::string> source_url) {
  DownloadedUpdate d{std::move(version), std::move(source_url),
                     std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))};
  std::lock_guard lock(downloaded_mutex_);
  downloaded_ = std::move(d);
}

std::optional<DownloadedUpdate> UpdaterState::peek_downloaded() const {
  std::lock_guard lock(downloaded_mutex_);
  return downloaded_;
}

void UpdaterState::clear_downloaded() {
  std::optional<DownloadedUpdate> old;
  {
    std::lock_guard lock(downloaded_mutex_);
    old.swap(downloaded_);
  }
  // The buffer, when this was its last holder, is freed outside the lock.
}

std::optional<std::vector<std::string>> UpdaterState::get_endpoints_override() const {
  std::lock_guard lock(endpoints_mutex_);
  return endpoints_override_;
}

void UpdaterState::set_endpoints_override(std::optional<std::vector<std::string>> endpoints) {
  if (endpoints && endpoints->empty()) endpoints.reset();
  std::lock_guard lock(endpoints_mutex_);
  endpoints_override_ = std::move(endpoints);
}

}  // namespace updater
