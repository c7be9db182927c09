// Internal to the simulated desktop: the state shared by its facilities and its taps.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <expected>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace platform::sim::detail {

struct TapCore;

// One injected event on its way through the taps.
struct Delivery {
  InputEvent event;
  std::vector<std::shared_ptr<TapCore>> chain;  // newest tap first
  std::size_t next = 0;                         // index of the tap that has it now
  InputOutcome outcome;
  std::promise<InputOutcome> promise;
  std::shared_future<InputOutcome> future;
};

struct TapCore {
  TapSpec spec;
  TapCallback callback;
  bool attached = false;
  bool enabled = false;
  bool running = false;
  bool alive = true;
  bool stop_requested = false;
  // Deliveries waiting for this tap, and disable notices (delivered whatever the mask).
  std::deque<std::variant<std::shared_ptr<Delivery>, InputEvent>> queue;
};

struct FailureRange {
  std::size_t from = 0;  // 1-based call numbers, inclusive
  std::size_t to = 0;
  std::string message;
};

struct Item {  // one entry of the window stack: a window, or a raw list entry
  std::optional<SimWindow> window;
  Value raw;
};

struct State {
  mutable std::mutex mu;
  std::condition_variable changed;  // taps: queues, running, stop requests

  std::shared_ptr<Clock> clock;

  std::array<std::size_t, call_kinds> calls{};
  std::array<std::vector<FailureRange>, call_kinds> failures;

  std::vector<SimDisplay> displays;
  DisplayId main_display = 1;

  std::vector<SimWindow> windows;  // front to back
  std::vector<Value> raw_entries;
  std::vector<Pid> applications;
  Color desktop = bgra(32, 64, 96);
  std::deque<Image> scripted_captures;

  Point pointer{960, 540};
  // What mouse_button_down answers for the left, right and center buttons; unset: unknown.
  std::array<std::optional<bool>, 3> buttons_down{};
  std::vector<PostedEvent> posted;

  std::map<Pid, std::expected<void, ActivationError>> scripted_activation;
  std::map<Pid, std::expected<AxWindows, AxError>> scripted_ax_windows;
  std::optional<Pid> frontmost;
  std::vector<std::string> activation_log;

  std::vector<std::shared_ptr<TapCore>> taps;  // oldest first
  std::vector<InputEvent> scripted_input;
  bool refused_location[2] = {false, false};
  bool posted_reach_taps = false;

  bool granted[3] = {true, true, true};
  bool request_grants[3] = {false, false, false};
  std::size_t requests[3] = {0, 0, 0};

  std::map<std::vector<std::string>, std::expected<ProcessResult, std::string>> scripted_defaults;
  std::vector<ToolCall> tool_calls;

  // Counts a call of `c` and answers whether it must fail (with the scripted message).
  bool should_fail(Call c, std::string* message = nullptr) {
    const auto i = static_cast<std::size_t>(c);
    const std::size_t n = ++calls[i];
    for (const auto& r : failures[i]) {
      if (n >= r.from && n <= r.to) {
        if (message) *message = r.message;
        return true;
      }
    }
    return false;
  }

  bool has_application(Pid pid) const;
  SimWindow* find_window(WindowNumber number);
  void bring_to_front(Pid pid);
  // The front application: the last one activated, else the owner of the front window.
  Pid front_pid() const;

  // Taps (mu held).
  std::shared_future<InputOutcome> inject_locked(const InputEvent& event);
  void forward_locked(const std::shared_ptr<Delivery>& d);
};

}  // namespace platform::sim::detail
