// One X connection per thread and display: each thread that calls into the back end gets a
// connection of its own on first use, closed when the thread ends or the owner goes away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/x11/connection.h"
#include "platform/x11/input.h"

namespace platform::x11 {

struct ThreadContext {
  Connection conn;
  std::optional<InputPoster> poster;  // absent when the server has no XTest
};

class ThreadConnections {
 public:
  explicit ThreadConnections(std::string display_name);
  ~ThreadConnections();
  ThreadConnections(const ThreadConnections&) = delete;
  ThreadConnections& operator=(const ThreadConnections&) = delete;

  // The calling thread's context, opened on first use; a connection that broke is
  // reopened. Fails when the server cannot be reached.
  XResult<ThreadContext*> get();

  // Makes an open connection the calling thread's context, so that the connection a caller
  // opened first (to learn what the server offers) is not opened a second time.
  void adopt(Connection conn);

  const std::string& display_name() const { return display_name_; }

 private:
  std::string display_name_;
  std::uint64_t id_;
};

}  // namespace platform::x11
