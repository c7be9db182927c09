#include "framework/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/private_folder.h"
#include "framework/app_info.h"

namespace framework {

namespace {

namespace fs = std::filesystem;
using base::UniqueFd;

std::string error_text(int error) { return std::strerror(error); }

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    return std::unexpected(text + ": too long for a socket path");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The user id of the process at the other end of `fd`.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

}  // namespace

SingleInstance::SingleInstance(fs::path folder, std::string name)
    : folder_(std::move(folder)),
      lock_path_(folder_ / (name + ".lock")),
      socket_path_(folder_ / (name + ".sock")) {}

Result<bool> SingleInstance::claim() {
  if (listener_) return true;
  if (!lock_) {
    lock_.reset(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock_) return std::unexpected(lock_path_.string() + ": " + error_text(errno));
  }
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    return std::unexpected(lock_path_.string() + ": " + error_text(errno));
  }
  // The lock is ours: a socket still there was left by an instance that ended.
  auto address = socket_address(socket_path_);
  if (!address) return std::unexpected(address.error());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return std::unexpected(error_text(errno));
  (void)::unlink(socket_path_.c_str());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    return std::unexpected(socket_path_.string() + ": " + error_text(errno));
  }
  listener_ = std::move(listener);
  return true;
}

Result<bool> SingleInstance::announce() {
  auto address = socket_address(socket_path_);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(error_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return false;
    return std::unexpected(socket_path_.string() + ": " + error_text(errno));
  }
  auto uid = peer_uid(fd.get());
  if (!uid || *uid != ::geteuid()) {
    return std::unexpected(socket_path_.string() + ": answered by another user's process");
  }
  (void)::send(fd.get(), "show\n", 5, MSG_NOSIGNAL);
  return true;
}

Result<SingleInstance::Outcome> SingleInstance::hand_off_or_claim(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto claimed = claim();
    if (!claimed) return std::unexpected(claimed.error());
    if (*claimed) return Outcome::Claimed;
    auto announced = announce();
    if (!announced) return std::unexpected(announced.error());
    if (*announced) return Outcome::HandedOff;
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("the running instance does not answer at " + socket_path_.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool SingleInstance::accept_launch() {
  UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!client) return false;
  auto uid = peer_uid(client.get());
  if (!uid || *uid != ::geteuid()) return false;
  char buffer[16];
  (void)::recv(client.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  return true;
}

std::string SingleInstance::name_for(const fs::path& config_dir) {
  // FNV-1a of the settings folder: one instance per user and settings.
  std::uint64_t hash = 1469598103934665603ull;
  for (char c : config_dir.string()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("instance-") + hex;
}

Result<fs::path> SingleInstance::folder_for(const UserDirs& dirs) {
  fs::path folder;
  if (dirs.runtime) {
    folder = *dirs.runtime;
  } else if (dirs.temp) {
    folder = *dirs.temp / (std::string(kAppDirName) + "-" + std::to_string(::geteuid()));
  } else {
    return std::unexpected(dirs.temp.error());
  }
  if (auto made = base::open_private_folder(folder); !made) return std::unexpected(made.error());
  return folder;
}

}  // namespace framework
