// A queue of tasks run one after another, in the order they were posted, on a thread of its
// own started with the first task. Posting never waits for a task to run. Stopping runs what
// was posted before it, ends the thread and refuses every later task.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace hotkey {

class SerialQueue {
 public:
  SerialQueue() = default;
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // False (the task dropped) once the queue is stopped.
  bool post(std::move_only_function<void()> task);
  // Blocks until every task posted before the call has run.
  void wait_idle();
  // Runs the tasks already posted, then ends the thread and waits for it. Not from a task.
  void stop();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::move_only_function<void()>> tasks_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hotkey
