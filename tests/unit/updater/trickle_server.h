// A loopback HTTPS server that answers every request with a status line and headers at once
// and then a body that trickles, one byte every `pause`, without end: a server too slow to
// finish but fast enough never to look stalled. Uses the certificate of an HttpsServer.
#pragma once

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace updater::testing {

class TrickleServer {
 public:
  TrickleServer(const std::string& cert_file, const std::string& key_file,
                std::chrono::milliseconds pause)
      : pause_(pause) {
    // A client that gives up closes its end while a byte is on its way: that must not end
    // the test process.
    ::signal(SIGPIPE, SIG_IGN);
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    ok_ = ctx_ && SSL_CTX_use_certificate_chain_file(ctx_.get(), cert_file.c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_.get(), key_file.c_str(), SSL_FILETYPE_PEM) == 1;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ =
        ok_ && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (ok_) thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~TrickleServer() {
    thread_.request_stop();
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  bool ok() const { return ok_; }
  std::string url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(port_) + target;
  }

 private:
  struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };

  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx_.get()));
      SSL_set_fd(ssl.get(), client);
      if (SSL_accept(ssl.get()) == 1) answer(ssl.get(), stop);
      ::close(client);
    }
  }

  void answer(SSL* ssl, std::stop_token stop) {
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) return;
    std::mutex m;
    std::unique_lock lock(m);
    while (!stop.stop_requested()) {
      cv_.wait_for(lock, stop, pause_, [] { return false; });
      if (stop.stop_requested() || SSL_write(ssl, " ", 1) <= 0) return;
    }
  }

  std::chrono::milliseconds pause_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace updater::testing
