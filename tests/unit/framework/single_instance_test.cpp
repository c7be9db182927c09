// One instance per user: the lock decides under any race, a later launch reaches the
// running instance, nothing left by an instance that ended blocks the next, and another
// user's process is neither handed a launch nor heard.
#include "framework/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace framework {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = SingleInstance::Outcome;

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::unique_ptr<SingleInstance> make() {
    return std::make_unique<SingleInstance>(folder, "instance-test");
  }
  mode_t mode(const fs::path& path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // Below a folder every user may pass through (the test runner's own temporary folder may
  // be private), so that only the instance's own folder decides what another user reaches.
  static fs::path passable_temp() {
    for (fs::path at = fs::temp_directory_path(); !at.empty(); at = at.parent_path()) {
      struct stat st {};
      if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return "/tmp";
      if (at == at.root_path()) break;
    }
    return fs::temp_directory_path();
  }
  testsupport::TempDir temp{"pavro-instance", passable_temp()};
  fs::path folder = temp.path() / "runtime";
  UserDirs dirs = [&] {
    UserDirs d;
    d.runtime = folder;
    d.temp = temp.path();
    return d;
  }();
};

TEST_F(SingleInstanceTest, TheFirstClaimsAndALaterLaunchIsHandedToIt) {
  ASSERT_TRUE(SingleInstance::folder_for(dirs));
  auto first = make();
  ASSERT_EQ(first->claim(), true);
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(first->socket_path()), 0600u);

  auto second = make();
  ASSERT_EQ(second->claim(), false);
  ASSERT_EQ(second->hand_off_or_claim(5s), Outcome::HandedOff);
  EXPECT_TRUE(first->accept_launch());
}

TEST_F(SingleInstanceTest, LaunchesAtTheSameMomentLeaveOneInstance) {
  ASSERT_TRUE(SingleInstance::folder_for(dirs));
  constexpr int kLaunches = 8;
  std::vector<std::unique_ptr<SingleInstance>> launches;
  for (int i = 0; i < kLaunches; ++i) launches.push_back(make());
  std::atomic<int> go{0}, claimed{0}, handed_off{0}, failed{0};
  std::vector<std::thread> threads;
  for (auto& launch : launches) {
    threads.emplace_back([&, l = launch.get()] {
      ++go;
      while (go < kLaunches) std::this_thread::yield();
      auto outcome = l->hand_off_or_claim(10s);
      if (!outcome) {
        ++failed;
      } else if (*outcome == Outcome::Claimed) {
        ++claimed;
      } else {
        ++handed_off;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(claimed, 1);
  EXPECT_EQ(handed_off, kLaunches - 1);
  EXPECT_EQ(failed, 0);
}

TEST_F(SingleInstanceTest, AnInstanceThatEndedLeavesNothingInTheWay) {
  ASSERT_TRUE(SingleInstance::folder_for(dirs));
  auto first = make();
  ASSERT_EQ(first->claim(), true);
  const fs::path socket = first->socket_path();
  first.reset();  // as after a crash: the socket file stays, the lock is gone
  ASSERT_TRUE(fs::exists(socket));

  auto next = make();
  ASSERT_EQ(next->claim(), true);
  auto later = make();
  ASSERT_EQ(later->hand_off_or_claim(5s), Outcome::HandedOff);
  EXPECT_TRUE(next->accept_launch());
}

TEST_F(SingleInstanceTest, AStartingInstanceIsWaitedForAndOneThatEndsIsReplaced) {
  ASSERT_TRUE(SingleInstance::folder_for(dirs));
  // A process that holds the lock but does not listen (yet).
  base::UniqueFd held(::open((folder / "instance-test.lock").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  auto launch = make();
  auto waited = launch->hand_off_or_claim(200ms);
  ASSERT_FALSE(waited);
  EXPECT_NE(waited.error().find("does not answer"), std::string::npos) << waited.error();

  std::thread ends([&] {
    std::this_thread::sleep_for(100ms);
    held.reset();
  });
  EXPECT_EQ(launch->hand_off_or_claim(10s), Outcome::Claimed);
  ends.join();
}

TEST_F(SingleInstanceTest, TheFolderIsPrivateToTheUser) {
  // Made 0700 under a runtime folder, else "pavro-<uid>" in the temporary folder.
  auto made = SingleInstance::folder_for(dirs);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, folder);
  EXPECT_EQ(mode(folder), 0700u);
  UserDirs no_runtime = dirs;
  no_runtime.runtime = std::unexpected("unset");
  made = SingleInstance::folder_for(no_runtime);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, temp.path() / ("pavro-" + std::to_string(::geteuid())));

  // An existing folder others may enter is narrowed; a link is refused.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(SingleInstance::folder_for(dirs));
  EXPECT_EQ(mode(folder), 0700u);
  fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::remove(folder);
  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_FALSE(SingleInstance::folder_for(dirs));
}

// Runs `body` in a child process as the user "nobody"; answers its exit status.
int as_another_user(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(90);
    _exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(SingleInstanceTest, AnotherUsersProcessIsNeitherHeardNorHandedALaunch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);  // only the instance folder is closed
  ASSERT_TRUE(SingleInstance::folder_for(dirs));
  auto instance = make();
  ASSERT_EQ(instance->claim(), true);
  // The folder keeps everyone else out.
  const fs::path socket = instance->socket_path();
  auto connect_to = [](const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  };
  EXPECT_EQ(as_another_user([&] { return connect_to(socket); }), EACCES);

  // Even with the way open, the instance does not take another user's launch.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
  EXPECT_EQ(as_another_user([&] { return connect_to(socket); }), 0);
  EXPECT_FALSE(instance->accept_launch());

  // A socket another user's process listens on is not handed a launch.
  instance.reset();
  fs::remove(socket);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);  // so that nobody may bind in it
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t squatter = ::fork();
  if (squatter == 0) {
    if (::setresuid(65534, 65534, 65534) != 0) _exit(90);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(91);
    ::chmod(socket.c_str(), 0777);
    ::listen(fd, 4);
    (void)::write(ready[1], "r", 1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ssize_t got = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  if (got != 1) {
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    GTEST_SKIP() << "the other user's socket could not be made";
  }
  base::UniqueFd held(::open((folder / "instance-test.lock").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  auto launch = make();
  auto outcome = launch->hand_off_or_claim(1s);
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("another user"), std::string::npos) << outcome.error();
}

}  // namespace
}  // namespace framework
