#include "base/task_queue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace base {

struct TaskQueue::State {
  explicit State(Options o) : options(std::move(o)) {}
  bool idle_locked() const { return tasks.empty() && running == 0; }

  const Options options;
  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Task> tasks;
  std::size_t waiting = 0;  // threads waiting for a task
  std::size_t running = 0;  // tasks being run
  bool stopping = false;
  bool run_pending = false;  // a stop asked the queued tasks to run
  std::vector<std::thread> threads;
};

TaskQueue::TaskQueue(Options options) : s_(std::make_shared<State>(std::move(options))) {}

TaskQueue::~TaskQueue() { stop(s_->options.at_destruction); }

std::expected<void, std::string> TaskQueue::post(Task task) {
  State& s = *s_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return std::unexpected(std::string("the task queue is stopping"));
    s.tasks.push_back(std::move(task));
    // Each waiting thread takes one queued task; a task beyond them needs a thread of its own.
    const std::size_t limit = std::max<std::size_t>(s.options.max_threads, 1);
    if (s.tasks.size() > s.waiting && s.threads.size() < limit) {
      try {
        s.threads.emplace_back([state = s_] { work(state); });
      } catch (const std::system_error& e) {
        if (s.threads.empty()) {
          s.tasks.pop_back();
          return std::unexpected(std::string(e.what()));
        }
        // The threads there are take it in turn.
      }
    }
  }
  s.wake.notify_one();
  return {};
}

void TaskQueue::wait_idle() {
  std::unique_lock lock(s_->mu);
  s_->idle.wait(lock, [&] { return s_->idle_locked(); });
}

bool TaskQueue::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(s_->mu);
  return s_->idle.wait_for(lock, timeout, [&] { return s_->idle_locked(); });
}

std::size_t TaskQueue::active() const {
  std::lock_guard lock(s_->mu);
  return s_->tasks.size() + s_->running;
}

void TaskQueue::stop(Pending pending) {
  State& s = *s_;
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    if (pending == Pending::run)
      s.run_pending = true;
    else
      dropped.swap(s.tasks);
    threads.swap(s.threads);
    if (s.idle_locked()) s.idle.notify_all();
  }
  s.wake.notify_all();
  dropped.clear();  // outside the lock: a task's captures may post on destruction
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // a task of this queue stopping it: its thread ends after the task
    else
      thread.join();
  }
}

void TaskQueue::work(const std::shared_ptr<State>& state) {
  State& s = *state;
  const std::string name = s.options.name.substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  std::unique_lock lock(s.mu);
  for (;;) {
    ++s.waiting;
    s.wake.wait(lock, [&] { return s.stopping || !s.tasks.empty(); });
    --s.waiting;
    if (s.tasks.empty() || (s.stopping && !s.run_pending)) return;
    Task task = std::move(s.tasks.front());
    s.tasks.pop_front();
    ++s.running;
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before it counts as done
    lock.lock();
    --s.running;
    if (s.idle_locked()) s.idle.notify_all();
  }
}

}  // namespace base
