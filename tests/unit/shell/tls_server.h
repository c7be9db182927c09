// A loopback HTTPS server for the shell's request tests: a test authority and a certificate
// for 127.0.0.1 made once with the openssl tool, one thread serving one connection at a time
// with OpenSSL. Each request is kept (head and body); the answer is a fixed status line with
// an empty body, or nothing at all (the connection stays open until the server stops).
#pragma once

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace shell_test {

// A certificate authority and a server certificate for 127.0.0.1, made once per program.
struct TestCertificates {
  testsupport::TempDir dir{"pavro-tls"};
  bool ok = false;

  TestCertificates() {
    const std::string d = dir.path().string();
    const std::string make =
        "cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-out ca.pem -days 2 -subj /CN=pavro-test-ca >/dev/null 2>&1 && openssl req -newkey ec "
        "-pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 "
        ">/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && openssl x509 -req "
        "-in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext "
        ">/dev/null 2>&1";
    ok = std::system(make.c_str()) == 0;
  }
  std::string ca_file() const { return (dir.path() / "ca.pem").string(); }
  std::string cert_file() const { return (dir.path() / "srv.pem").string(); }
  std::string key_file() const { return (dir.path() / "srv.key").string(); }

  static const TestCertificates& get() {
    static const TestCertificates certificates;
    return certificates;
  }
};

// A loopback listener, bound and listening on a free port.
inline int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Accepts connections into its backlog and never speaks: no TLS handshake ever completes.
class SilentListener {
 public:
  SilentListener() : fd_(listen_loopback(port_)) {}
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int port_ = 0;
  int fd_ = -1;
};

class TlsServer {
 public:
  // `status`: the answer's status line after "HTTP/1.1 " ("201 Created"); none: no answer.
  explicit TlsServer(std::optional<std::string> status) : status_(std::move(status)) {
    const auto& certs = TestCertificates::get();
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    ok_ = certs.ok && ctx_ &&
          SSL_CTX_use_certificate_file(ctx_.get(), certs.cert_file().c_str(), SSL_FILETYPE_PEM) ==
              1 &&
          SSL_CTX_use_PrivateKey_file(ctx_.get(), certs.key_file().c_str(), SSL_FILETYPE_PEM) == 1;
    fd_ = listen_loopback(port_);
    ok_ = ok_ && fd_ >= 0 && ::pipe(stop_) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }

  bool ok() const { return ok_; }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string ca_file() const { return TestCertificates::get().ca_file(); }
  // Every request received so far, head and body as sent.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };

  // Whether the server was told to stop (waiting at most `ms`, -1: until it is).
  bool stopping(int ms) const {
    pollfd p{stop_[0], POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  void serve() {
    while (true) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
      SSL_set_fd(ssl.get(), client);
      if (SSL_accept(ssl.get()) == 1) {
        std::string request = read_request(ssl.get());
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        if (status_) {
          const std::string answer =
              "HTTP/1.1 " + *status_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
          SSL_shutdown(ssl.get());
        } else if (stopping(-1)) {
          ssl.reset();
          ::close(client);
          return;
        }
      }
      ssl.reset();
      ::close(client);
    }
  }

  // The head up to the blank line and as many body bytes as Content-Length says.
  static std::string read_request(SSL* ssl) {
    std::string data;
    char buffer[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || data.size() < want) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      const std::size_t head_end = data.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < head_end)
          length = std::strtoul(data.c_str() + at + 16, nullptr, 10);
        want = head_end + 4 + length;
      }
    }
    return data;
  }

  std::optional<std::string> status_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  bool ok_ = false;
  int port_ = 0;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace shell_test
