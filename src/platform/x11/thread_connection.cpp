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
// Never destroyed: an owner with static storage (the installed platform) goes away after
// the other statics, during exit.
std::set<std::uint64_t>& live_ids() {
  static auto* ids = new std::set<std::uint64_t>;
  return *ids;
}

bool is_live(std::uint64_t id) {
  std::lock_guard lock(g_live_mutex);
  return live_ids().contains(id);
}

// Set once this thread's contexts are destroyed. A plain flag lives as long as the thread.
thread_local bool t_contexts_gone = false;

// This thread's contexts, by owner id. Destroyed (connections closed) when the thread ends.
// An owner destroyed on this thread after that (at exit, the main thread's thread-local
// objects go before the static ones, the installed platform among them) finds the flag set
// and leaves the map alone.
struct Contexts {
  std::map<std::uint64_t, std::unique_ptr<ThreadContext>> map;
  ~Contexts() {
    map.clear();
    t_contexts_gone = true;
  }
};
thread_local Contexts t_contexts;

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
  if (!t_contexts_gone) t_contexts.map.erase(id_);
}

void ThreadConnections::adopt(Connection conn) {
  if (t_contexts_gone) return;
  auto ctx = std::make_unique<ThreadContext>(ThreadContext{std::move(conn), std::nullopt});
  if (auto poster = InputPoster::create(ctx->conn)) ctx->poster.emplace(std::move(*poster));
  t_contexts.map[id_] = std::move(ctx);
}

XResult<ThreadContext*> ThreadConnections::get() {
  if (t_contexts_gone) return std::unexpected(XFailure{"this thread is ending"});
  auto& contexts = t_contexts.map;
  // Connections of owners that are gone are closed here.
  for (auto it = contexts.begin(); it != contexts.end();) {
    if (it->first != id_ && !is_live(it->first))
      it = contexts.erase(it);
    else
      ++it;
  }
  auto it = contexts.find(id_);
  if (it != contexts.end() && it->second->conn.alive()) return it->second.get();
  if (it != contexts.end()) contexts.erase(it);
  auto conn = Connection::open(display_name_);
  if (!conn) return std::unexpected(conn.error());
  auto ctx = std::make_unique<ThreadContext>(ThreadContext{std::move(*conn), std::nullopt});
  if (auto poster = InputPoster::create(ctx->conn)) ctx->poster.emplace(std::move(*poster));
  ThreadContext* raw = ctx.get();
  contexts[id_] = std::move(ctx);
  return raw;
}

}  // namespace platform::x11
