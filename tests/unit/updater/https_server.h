// A loopback HTTPS file server for the updater tests: a test CA and a certificate for
// 127.0.0.1 made with the openssl tool, and `openssl s_server` serving a folder. The server
// takes the request target (query included) as the file name. In the plain mode (-WWW) a
// file is the body of a "200 ok" answer without a length; in the raw mode (-HTTP) a file is
// the whole answer, status line and headers included (see put_response).
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace updater::testing {

// A loopback port nobody listens on right now.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A listening socket that never accepts: connections complete and then nothing is said.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class HttpsServer {
 public:
  enum class Mode { kBodies, kRawAnswers };

  explicit HttpsServer(Mode mode = Mode::kBodies) : dir_("pavro-updater-https"), mode_(mode) {
    const std::string d = dir_.path().string();
    const std::string make =
        "cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-out ca.pem "
        "-days 2 -subj /CN=pavro-test-ca >/dev/null 2>&1 && openssl req -newkey ec -pkeyopt "
        "ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 "
        ">/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext && openssl x509 -req -in srv.csr -CA ca.pem "
        "-CAkey ca.key "
        "-CAcreateserial -out srv.pem -days 2 -extfile ext >/dev/null 2>&1 && mkdir -p www";
    ok_ = std::system(make.c_str()) == 0;
    std::filesystem::create_directories(root());
  }
  ~HttpsServer() { stop(); }

  bool ok() const { return ok_; }
  std::filesystem::path root() const { return dir_.path() / "www"; }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
  std::string cert_file() const { return (dir_.path() / "srv.pem").string(); }
  std::string key_file() const { return (dir_.path() / "srv.key").string(); }
  std::string url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(port_) + target;
  }
  int port() const { return port_; }

  // Serves the file whose name is the request target without its leading "/".
  void put(const std::string& target, std::string_view body) {
    const auto path = root() / target.substr(1);
    std::filesystem::create_directories(path.parent_path());
    testsupport::write_file(path, body);
  }

  // Raw mode: an answer with this status line ("302 Found"), headers and body.
  void put_response(const std::string& target, std::string_view status,
                    const std::vector<std::string>& headers, std::string_view body) {
    std::string text = "HTTP/1.1 " + std::string(status) + "\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    text += "Connection: close\r\n\r\n";
    text += body;
    put(target, text);
  }

  bool start(int port = 0) {
    port_ = port ? port : free_port();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(root().c_str()) != 0) ::_exit(127);
      const std::string accept = "127.0.0.1:" + std::to_string(port_);
      const std::string cert = (dir_.path() / "srv.pem").string();
      const std::string key = (dir_.path() / "srv.key").string();
      ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(),
               "-key", key.c_str(), mode_ == Mode::kBodies ? "-WWW" : "-HTTP", "-quiet",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until it listens.
    return testsupport::eventually(
        [&] {
          const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(static_cast<std::uint16_t>(port_));
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
          ::close(fd);
          return up;
        },
        std::chrono::seconds(5));
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  testsupport::TempDir dir_;
  Mode mode_;
  bool ok_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace updater::testing
