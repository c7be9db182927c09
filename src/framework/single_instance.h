// One running instance per user and settings folder.
//
// The first process to take the exclusive lock on "<name>.lock" in the user's private
// instance folder is the instance; the kernel drops the lock with the process, so a crash
// leaves nothing behind that blocks the next start. The instance then listens on the Unix
// socket "<name>.sock" beside it (one left by a crashed instance is replaced). A later launch
// finds the lock taken and connects to the socket to have the instance show itself. The
// folder is the user's alone (0700, owned by them) and both ends check the other's user id,
// so a launch is never handed to another user's process nor taken from one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/fd.h"
#include "framework/result.h"
#include "framework/user_dirs.h"

namespace framework {

class SingleInstance {
 public:
  SingleInstance(std::filesystem::path folder, std::string name);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Tries to become the instance: true when this process now holds the lock and listens,
  // false when another process holds it.
  Result<bool> claim();

  enum class Outcome { HandedOff, Claimed };
  // For a launch that found the lock taken: asks the running instance to show itself. While
  // the holder does not listen yet (it is still starting) this tries again until `wait` has
  // passed; if the lock comes free meanwhile (the holder ended), this process claims it.
  Result<Outcome> hand_off_or_claim(std::chrono::milliseconds wait);

  // The listening socket once claimed (-1 before), for the main loop to watch.
  int listen_fd() const { return listener_.get(); }
  // Takes one waiting launch: true when it came from this user; another user's connection
  // is closed unanswered.
  bool accept_launch();

  const std::filesystem::path& socket_path() const { return socket_path_; }

  // The instance's name for a settings folder: "instance-<hash of the folder>".
  static std::string name_for(const std::filesystem::path& config_dir);
  // The user's private folder for the lock and the socket: the runtime folder
  // ($XDG_RUNTIME_DIR/pavro), else "pavro-<uid>" in the temporary folder. Missing folders are
  // made 0700; a link, a non-folder or another user's folder is refused, and one of ours
  // that others may enter is narrowed to 0700.
  static Result<std::filesystem::path> folder_for(const UserDirs& dirs);

 private:
  // Connects and announces a launch; false when nobody listens yet.
  Result<bool> announce();

  std::filesystem::path folder_;
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  base::UniqueFd lock_;
  base::UniqueFd listener_;
};

}  // namespace framework
