// The one channel type of the program: unbounded and multi-producer. Senders never wait; the
// one receiver blocks until a message arrives or the channel ends. The channel ends when the
// last Sender is destroyed (or reset), or when a sender closes it for every sender; the
// receiver takes what is still queued and then sees the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

template <class T>
class Channel {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool closed = false;  // by a sender, for every sender
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
    Sender(const Sender& o) : Sender(o.s_) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { reset(); }

    // Queues a message; answers false (and drops it) when the receiver is gone.
    bool send(T value) const {
      if (!s_) return false;
      {
        std::lock_guard lock(s_->mu);
        if (!s_->receiver_alive || s_->closed) return false;
        s_->queue.push_back(std::move(value));
      }
      s_->cv.notify_one();
      return true;
    }

    // Ends the channel for every sender: later sends are dropped, and the receiver sees the
    // end once it has taken what is queued. This end stays usable for nothing else.
    void close() const {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        s_->closed = true;
      }
      s_->cv.notify_all();
    }

    // Gives up this sending end now.
    void reset() {
      if (!s_) return;
      bool last = false;
      {
        std::lock_guard lock(s_->mu);
        last = --s_->senders == 0;
      }
      if (last) s_->cv.notify_all();
      s_.reset();
    }

    explicit operator bool() const { return s_ != nullptr; }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      close();
      s_ = std::move(o.s_);
      return *this;
    }
    ~Receiver() { close(); }

    // The next message; none once every sender is gone and the queue is empty.
    std::optional<T> recv() {
      std::unique_lock lock(s_->mu);
      s_->cv.wait(lock, [&] { return ended_or_queued(); });
      return take_locked();
    }

    // As recv, waiting at most `timeout`; none on time-out as well.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
      std::unique_lock lock(s_->mu);
      s_->cv.wait_for(lock, timeout, [&] { return ended_or_queued(); });
      return take_locked();
    }

    std::size_t queued() const {
      std::lock_guard lock(s_->mu);
      return s_->queue.size();
    }

   private:
    bool ended_or_queued() const { return !s_->queue.empty() || s_->senders == 0 || s_->closed; }
    std::optional<T> take_locked() {
      if (s_->queue.empty()) return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      return v;
    }
    void close() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      s_->queue.clear();
    }
    std::shared_ptr<State> s_;
  };

  // A new channel's two ends.
  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace base
