// The thread helpers every subsystem shares: the task queue, the channel and the start of a
// listener thread.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/listener_start.h"
#include "base/task_queue.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

// Tasks that hold their thread until released, counting how many run at once.
struct Gate {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> open{false};
  base::TaskQueue::Task task() {
    return [this] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      (void)eventually([&] { return open.load(); });
      --running;
    };
  }
};

TEST(TaskQueue, OneThreadRunsTasksInPostOrderOneAtATime) {
  base::TaskQueue queue({.max_threads = 1, .name = "test-serial"});
  std::vector<int> order;
  Gate gate;
  gate.open = true;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(queue.post([&order, i] { order.push_back(i); }));
    ASSERT_TRUE(queue.post(gate.task()));
  }
  queue.wait_idle();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(gate.most.load(), 1);
  EXPECT_EQ(queue.active(), 0u);
}

TEST(TaskQueue, APoolRunsUpToItsThreadsAtOnceAndQueuesTheRest) {
  base::TaskQueue pool({.max_threads = 3, .name = "test-pool"});
  Gate gate;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.post(gate.task()));
  ASSERT_TRUE(eventually([&] { return gate.running.load() == 3; }));
  EXPECT_EQ(pool.active(), 5u);
  EXPECT_FALSE(pool.wait_idle(10ms));
  gate.open = true;
  EXPECT_TRUE(pool.wait_idle(10s));
  EXPECT_EQ(gate.most.load(), 3);
}

TEST(TaskQueue, UnboundedRunsEveryJobAtOnceEvenWithIdleThreadsAround) {
  base::TaskQueue jobs({.max_threads = base::TaskQueue::kUnbounded, .name = "test-jobs"});
  // One thread has run a job and waits idle; the next jobs each need a thread of their own.
  ASSERT_TRUE(jobs.post([] {}));
  jobs.wait_idle();
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(jobs.post([&] {
      ++arrived;
      if (eventually([&] { return arrived.load() == 3; })) ++met;
    }));
  }
  EXPECT_TRUE(jobs.wait_idle(30s));
  EXPECT_EQ(met.load(), 3);
}

TEST(TaskQueue, StopDropsOrRunsTheQueuedTasksAndRefusesLaterOnes) {
  for (const auto pending : {base::TaskQueue::Pending::drop, base::TaskQueue::Pending::run}) {
    SCOPED_TRACE(pending == base::TaskQueue::Pending::run ? "run" : "drop");
    base::TaskQueue queue({.max_threads = 1});
    Gate gate;
    std::atomic<int> queued_ran{0};
    ASSERT_TRUE(queue.post(gate.task()));
    ASSERT_TRUE(eventually([&] { return gate.running.load() == 1; }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.post([&] { ++queued_ran; }));
    std::thread opener([&] {
      // Opens once the stop has begun (posts are refused) and waits for the running task.
      (void)eventually([&] { return !queue.post([] {}); });
      gate.open = true;
    });
    queue.stop(pending);  // returns once the running task has finished
    opener.join();
    EXPECT_EQ(gate.running.load(), 0);
    EXPECT_EQ(queued_ran.load(), pending == base::TaskQueue::Pending::run ? 3 : 0);
    EXPECT_FALSE(queue.post([&] { ++queued_ran; }));
    queue.stop();  // a second stop returns at once
  }
}

TEST(TaskQueue, DestructionDropsOrRunsAsTheQueueWasMade) {
  for (const auto pending : {base::TaskQueue::Pending::drop, base::TaskQueue::Pending::run}) {
    const bool run = pending == base::TaskQueue::Pending::run;
    std::atomic<int> ran{0};
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    {
      base::TaskQueue queue({.max_threads = 1, .at_destruction = pending});
      ASSERT_TRUE(queue.post([released] { released.wait(); }));
      if (run) {
        ASSERT_TRUE(queue.post([&] { ++ran; }));
        release->set_value();
      } else {
        // The queued task lets the first one finish only once it is dropped, so it is still
        // queued when the queue goes.
        std::shared_ptr<void> on_drop(nullptr, [release](void*) { release->set_value(); });
        ASSERT_TRUE(queue.post([&ran, on_drop] { ++ran; }));
      }
    }
    EXPECT_EQ(ran.load(), run ? 1 : 0);
  }
}

TEST(TaskQueue, ATaskMayStopItsOwnQueue) {
  base::TaskQueue queue({.max_threads = 2});
  std::promise<void> stopped;
  auto done = stopped.get_future();
  ASSERT_TRUE(queue.post([&] {
    queue.stop();
    stopped.set_value();
  }));
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(queue.post([] {}));
}

TEST(Channel, DeliversInOrderAndEndsWithTheLastSenderOrAClose) {
  {
    auto [tx, rx] = base::Channel<int>::make();
    auto tx2 = tx;
    std::thread producer([tx = std::move(tx)]() mutable {
      for (int i = 0; i < 100; ++i) tx.send(i);
    });
    producer.join();
    tx2.send(100);
    tx2.reset();  // the last sender: what is queued is still taken, then the end
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(rx.recv(), i);
    EXPECT_EQ(rx.recv(), std::nullopt);
  }
  {
    auto [tx, rx] = base::Channel<int>::make();
    auto other = tx;
    EXPECT_TRUE(tx.send(1));
    other.close();  // for every sender
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), std::nullopt);
  }
  {
    auto [tx, rx] = base::Channel<int>::make();
    EXPECT_EQ(rx.recv_for(1ms), std::nullopt);  // nothing yet, the channel open
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));  // nobody receives
  }
}

TEST(ListenerStart, AnswersWhatTheListenerReports) {
  {
    std::atomic<bool> committed{false};
    std::promise<void> finish;
    auto finished = finish.get_future();
    auto thread = base::start_listener(
        [&, finished = std::move(finished)](base::ListenerStart& start) mutable {
          EXPECT_TRUE(start.ready([&] { committed = true; }));
          EXPECT_FALSE(start.fail("late"));  // reported once
          finished.wait();                   // listens on after the starter has gone on
        },
        10s);
    ASSERT_TRUE(thread);
    EXPECT_TRUE(committed.load());
    EXPECT_TRUE(thread->joinable());
    finish.set_value();
    thread->join();
  }
  {
    auto thread =
        base::start_listener([](base::ListenerStart& start) { start.fail("no tap"); }, 10s);
    ASSERT_FALSE(thread);
    EXPECT_FALSE(thread.error().timed_out);
    EXPECT_EQ(thread.error().error, "no tap");
  }
  for (const bool armed : {true, false}) {
    // The last step of the set-up decides, under the start's lock.
    auto thread = base::start_listener(
        [armed](base::ListenerStart& start) {
          start.settle([&]() -> std::optional<std::string> {
            if (armed) return std::nullopt;
            return "cannot arm";
          });
        },
        10s);
    EXPECT_EQ(thread.has_value(), armed);
    if (thread)
      thread->join();
    else
      EXPECT_EQ(thread.error().error, "cannot arm");
  }
  {
    // A listener that ends without a word fails at once, not at the time limit.
    auto thread = base::start_listener([](base::ListenerStart&) {}, 60s);
    ASSERT_FALSE(thread);
    EXPECT_FALSE(thread.error().timed_out);
    EXPECT_EQ(thread.error().error, "the listener ended before it was ready");
  }
}

TEST(ListenerStart, AListenerLetGoNeverStartsListening) {
  // Shared with the detached thread, which may outlive the test's frame.
  struct Seen {
    std::promise<void> proceed;
    std::promise<bool> answer;
    std::atomic<bool> committed{false};
  };
  auto seen = std::make_shared<Seen>();
  auto answered = seen->answer.get_future();
  auto thread = base::start_listener(
      [seen, go = seen->proceed.get_future()](base::ListenerStart& start) mutable {
        go.wait();  // still setting up when the starter gives up
        const bool was_let_go = start.abandoned();
        seen->answer.set_value(start.ready([&] { seen->committed = true; }) || !was_let_go);
      },
      20ms);
  ASSERT_FALSE(thread);
  EXPECT_TRUE(thread.error().timed_out);
  EXPECT_FALSE(thread.error().let_go.joinable());  // detached
  seen->proceed.set_value();
  EXPECT_FALSE(answered.get());
  EXPECT_FALSE(seen->committed.load());
}

TEST(ListenerStart, ALetGoListenerHandedBackIsTheCallersToJoin) {
  // The body uses this frame, which only a thread handed back and joined may do.
  std::promise<void> proceed;
  bool answered_ready = true;
  bool finished = false;
  auto thread = base::start_listener(
      [&, go = proceed.get_future()](base::ListenerStart& start) mutable {
        go.wait();  // still setting up when the starter gives up
        answered_ready = start.ready();
        finished = true;
      },
      20ms, base::LetGo::hand_back);
  if (thread) {
    proceed.set_value();
    thread->join();
    FAIL() << "a listener that never reported was answered ready";
  }
  EXPECT_TRUE(thread.error().timed_out);
  ASSERT_TRUE(thread.error().let_go.joinable());
  proceed.set_value();
  thread.error().let_go.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(answered_ready);
}

}  // namespace
