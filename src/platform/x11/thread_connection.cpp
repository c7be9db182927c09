#include "platform/x11/thread_connection.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace platform::x11 {

namespace {

std::atomic<std::uint64_t> g_next_id{1};
std::mutex g_live_mutex;
std::set<std::uint64_t>& live_ids() {
  static std::set<std::uint64_t> ids;
  return ids;
}

bool is_live(std::uint64_t id) {
  std::lock_guard lock(g_live_mutex);
  return live_ids().contains(id);
}

// This thread's contexts, by owner id. Destroyed (connections closed) when the thread ends.
thread_local std::map<std::uint64_t, std::unique_ptr<ThreadContext>> t_contexts;

}  // namespace

ThreadConnections::ThreadConnections(std::string display_name)
    : display_name_(std::move(display_name)), id_(g_next_id.fetch_add(1)) {
  std::lock_guard lock(g_live_mutex);
  live_ids().insert(id_);
}

ThreadConnections::~ThreadConnections() {
  {
    std::lock_guard lock(g_live_mutex);
    live_ids().erase(id_);
  }
  // This thread's connection goes now; other threads drop theirs on their next use or exit.
  t_contexts.erase(id_);
}

XResult<ThreadContext*> ThreadConnections::get() {
  // Connections of owners that are gone are closed here.
  for (auto it = t_contexts.begin(); it != t_contexts.end();) {
    if (it->first != id_ && !is_live(it->first))
      it = t_contexts.erase(it);
    else
      ++it;
  }
  auto it = t_contexts.find(id_);
  if (it != t_contexts.end() && it->second->conn.alive()) return it->second.get();
  if (it != t_contexts.end()) t_contexts.erase(it);
  auto conn = Connection::open(display_name_);
  if (!conn) return std::unexpected(conn.error());
  auto ctx = std::make_unique<ThreadContext>(ThreadContext{std::move(*conn), std::nullopt});
  if (auto poster = InputPoster::create(ctx->conn)) ctx->poster.emplace(std::move(*poster));
  ThreadContext* raw = ctx.get();
  t_contexts[id_] = std::move(ctx);
  return raw;
}

}  // namespace platform::x11
