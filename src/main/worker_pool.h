// The asynchronous command runtime: a fixed set of worker threads taking tasks in order.
// Tasks still queued when the pool is destroyed are dropped without running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell {

class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  // `threads` workers (at least one), named `name` in the process's thread list.
  explicit WorkerPool(std::size_t threads, std::string name = "pavro-async");
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; false once the pool is stopping.
  bool post(Task task);
  // Drops the queued tasks, lets the running ones finish and ends the workers; later posts
  // are refused. Called again (or from a task of this pool) it does not wait for itself.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace shell
