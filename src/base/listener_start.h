// Starting a listener thread and waiting until it is ready to listen or has failed to start.
//
//   auto thread = base::start_listener(
//       [=](base::ListenerStart& start) {
//         auto tap = make_tap();
//         if (!tap) return (void)start.fail("no tap");
//         if (!start.ready([&] { tap->enable(); })) return;  // the starter gave up
//         tap->run();
//       },
//       std::chrono::seconds(2));
//
// The starter waits at most its time-out. A listener that is still setting up by then is
// let go and told so when it reports: it must not start listening then, so two listeners
// never run at once. Whoever decides first wins, under one lock. A let-go thread is detached,
// or, for a listener that uses what its caller owns, handed back for the caller to join.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace base {

// The listener thread's side of its start: reports once, ready or failed.
class ListenerStart {
 public:
  // Reports the listener ready, first running `commit` (the last step of its set-up, such
  // as enabling the tap) under the start's lock. False, without running `commit`, when the
  // starter has given up waiting or the start was already reported.
  bool ready(const std::function<void()>& commit = {});
  // As ready, but the last step, `decide`, may still fail the start: it answers nothing for
  // ready or the error text. False, without running `decide`, when nobody waits any more.
  bool settle(const std::function<std::optional<std::string>()>& decide);
  // Reports that the listener could not start; false when nobody waits any more.
  bool fail(std::string error);
  // Whether the starter has given up waiting.
  bool abandoned() const;

  // The starter's side.
  struct State;
  explicit ListenerStart(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// What becomes of the thread of a listener let go on time-out.
enum class LetGo {
  detach,     // the listener owns what it holds and ends by itself
  hand_back,  // it uses what the caller owns: the caller joins it before letting that go
};

struct ListenerStartFailure {
  bool timed_out = false;  // the listener was let go still setting up
  std::string error;       // what the listener reported, or the system's text
  // With LetGo::hand_back, the let-go thread, still running and the caller's to join (it
  // ends as soon as its body sees it was let go); otherwise empty.
  std::thread let_go;
};

// Runs `body` on a new thread and waits, at most `timeout`, for it to report. Ready: the
// thread, joinable and the caller's. Failed (or the body returned without reporting): the
// listener's error, its thread joined. Timed out: the thread detached or handed back.
std::expected<std::thread, ListenerStartFailure> start_listener(
    std::move_only_function<void(ListenerStart&)> body, std::chrono::milliseconds timeout,
    LetGo let_go = LetGo::detach);

}  // namespace base
