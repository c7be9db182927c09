// The one task queue of the program: tasks taken in the order they were posted by up to
// `max_threads` threads of the queue's own. Threads are started as tasks arrive (an idle
// thread takes the next task before another is started) and live until the queue stops.
//
//   base::TaskQueue serial({.max_threads = 1, .name = "pavro-serial"});   // one after another
//   base::TaskQueue pool({.max_threads = 4, .name = "pavro-async"});      // a fixed pool
//   base::TaskQueue jobs({.max_threads = base::TaskQueue::kUnbounded});   // each job at once
//
// Stopping refuses later posts, drops (or runs, as the queue was made) the tasks still
// queued, lets the running ones finish and joins the threads. Destroying a queue stops it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace base {

class TaskQueue {
 public:
  using Task = std::move_only_function<void()>;
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  // What happens to the tasks still queued when the queue stops.
  enum class Pending { drop, run };

  struct Options {
    std::size_t max_threads = 1;  // 0 counts as 1
    // The threads' name in the process's thread list (the kernel keeps 15 characters).
    std::string name = "pavro-tasks";
    // What a stop by the destructor does with the tasks still queued.
    Pending at_destruction = Pending::drop;
  };

  TaskQueue() : TaskQueue(Options{}) {}
  explicit TaskQueue(Options options);
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Queues `task`. Refused once the queue is stopping, and (with the system's text) when it
  // needs a thread and has none and none can be started; a refused task is dropped.
  std::expected<void, std::string> post(Task task);

  // Blocks until no task is queued or running; with a time-out, answers whether none is.
  void wait_idle();
  bool wait_idle(std::chrono::milliseconds timeout);
  // The tasks queued or running.
  std::size_t active() const;

  // Refuses later posts, drops or runs the queued tasks, lets the running ones finish and
  // joins the threads. Called again, or from a task of this queue, it does not wait for the
  // calling thread.
  void stop(Pending pending = Pending::drop);

 private:
  // Shared with the threads, so that a task may destroy the queue it runs on (its thread,
  // let go, still finds the state it returns to).
  struct State;
  static void work(const std::shared_ptr<State>& s);

  std::shared_ptr<State> s_;
};

}  // namespace base
