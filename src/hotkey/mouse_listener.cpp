// The mouse-button hotkey listener: the tap callback, the worker that runs bindings and the
// long-press watch. One file of over 600 lines on purpose: all three share the listener's
// private state and its lock order, which would be harder to follow spread over files.
#include "hotkey/mouse_listener.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/listener_start.h"
#include "base/task_queue.h"
#include "hotkey/actions.h"
#include "hotkey/service.h"
#include "logger/dispatch.h"
#include "platform/platform.h"
#include "recording/hook.h"

namespace hotkey {

namespace {

constexpr std::string_view kLogTarget = "pavro::hotkey";
constexpr std::string_view kInstallFailed = "Failed to install mouse hotkey listener";
constexpr std::string_view kSourceFailed = "Failed to create mouse hotkey runloop source";
constexpr std::string_view kTimedOut = "Timed out while starting mouse hotkey listener";
constexpr std::string_view kStopped = "Mouse hotkey listener stopped";

// What the worker receives: an event from the tap, the check of a left press whose hold
// time is over (press number `hold_check`, 0 for an event), or a marker (`marker`, 0 for the
// others) that only tells wait_until_handled the worker got this far. Everything goes through
// the one queue, so an item is handled after every item sent before it.
struct WorkItem {
  MouseHookEvent event{};
  std::uint64_t hold_check = 0;
  std::uint64_t marker = 0;
};

// The worker's queue; unbounded, so the tap never waits to send. Closed when the listener
// stops or its tap is gone for good: the worker takes what is queued, then ends.
using WorkChannel = base::Channel<WorkItem>;

struct PressSlot {
  std::uint64_t seq = 0;
  std::int32_t x = 0, y = 0;
  Modifiers mods{};
  bool pressed = false;
  bool moved = false;
  bool fired = false;
  std::int64_t down_at = 0;  // the press's time (event clock, ns)
};

struct PressState {
  std::uint64_t next_seq = 1;
  std::array<PressSlot, 5> slots{};
};

}  // namespace

struct MouseListener::Impl {
  explicit Impl(HotkeyService& s) : service(s) {}
  HotkeyService& service;

  std::mutex status_mu;  // before sender_mu
  MouseListenerStatus status;

  std::mutex sender_mu;
  WorkChannel::Sender sender;

  std::atomic<std::uint32_t> pressed_mask{0};
  std::atomic<std::uint32_t> consumed_mask{0};

  std::mutex press_mu;
  PressState press;

  // The running tap's stopper, for a lost tap and for shut-down, and the tap itself, whose
  // claimed buttons follow the bindings and capture mode.
  std::mutex session_mu;
  std::shared_ptr<platform::TapStopper> stopper;
  platform::EventTap* tap = nullptr;

  // The listener's one stop: asked for by stop(), it refuses later starts and cuts short every
  // pause (a re-installation's, a long press's), so that none outlives the listener.
  std::stop_source stopping;

  std::mutex threads_mu;
  std::vector<std::thread> threads;
  // The long-press checks: one task per left press, each waiting out its hold time at once.
  base::TaskQueue long_presses{base::TaskQueue::Options{.max_threads = base::TaskQueue::kUnbounded,
                                                        .name = "pavro-longpress"}};

  std::chrono::milliseconds start_timeout{500};  // under status_mu
  std::mutex options_mu;
  std::function<void()> before_tap;
  std::atomic<std::uint64_t> installs{0};

  // For wait_until_handled: when each long-press check that has not been sent yet is due
  // (Instant::max() until its wait begins), and the markers sent and handled so far.
  std::mutex handled_mu;
  std::condition_variable handled_cv;
  std::map<std::uint64_t, platform::Instant> checks_due;
  std::uint64_t markers_sent = 0;
  std::uint64_t markers_handled = 0;
};

namespace {

using Impl = MouseListener::Impl;

bool should_consume(const Impl& l, std::uint8_t button, const Modifiers& mods) {
  if (l.service.capture_mode_enabled()) return true;
  if (button == 0) return false;
  return l.service.bindings().matches(button, mods);
}

void dispatch_press(Impl& l, const HotkeyContext& ctx, std::uint8_t button, const Modifiers& mods) {
  HotkeyService& service = l.service;
  if (service.capture_mode_enabled()) {
    service.emit_hotkey_capture_input(ctx, mouse_combo_text(button, mods));
    // Capturing must not take away the way to stop a click run.
    auto bound = service.bindings().matching(button, mods);
    if (bound && bound->second == HotkeyAction::Panic && ctx.controller.current_run_id() != 0)
      run_panic(ctx, bound->first);
    return;
  }
  if (auto bound = service.bindings().matching(button, mods))
    service.dispatch_hotkey_action(ctx, bound->second, bound->first);
}

void send_mouse_hook_event(Impl& l, const MouseHookEvent& e) {
  std::lock_guard lock(l.sender_mu);
  if (l.sender) l.sender.send({e, 0, 0});
}

// Sends a marker behind everything queued so far and waits until the worker reaches it;
// true at once when no worker runs (nothing is queued then either).
bool wait_for_marker(Impl& l, std::chrono::steady_clock::time_point deadline) {
  std::uint64_t marker = 0;
  {
    std::lock_guard sender(l.sender_mu);
    if (!l.sender) return true;
    {
      std::lock_guard lock(l.handled_mu);
      marker = ++l.markers_sent;
    }
    if (!l.sender.send({{}, 0, marker})) return true;
  }
  std::unique_lock lock(l.handled_mu);
  return l.handled_cv.wait_until(lock, deadline, [&] { return l.markers_handled >= marker; });
}

void clear_mouse_listener_sender(Impl& l) {
  {
    std::lock_guard lock(l.sender_mu);
    l.sender.close();
    l.sender.reset();
  }
  l.pressed_mask.store(0);
  l.consumed_mask.store(0);
}

void spawn(Impl& l, std::thread t) {
  std::lock_guard lock(l.threads_mu);
  l.threads.push_back(std::move(t));
}

Modifiers modifiers_of(std::uint64_t flags) {
  return Modifiers{(flags & platform::event_flags::control) != 0,
                   (flags & platform::event_flags::alternate) != 0,
                   (flags & platform::event_flags::shift) != 0,
                   (flags & platform::event_flags::command) != 0};
}

std::optional<std::uint8_t> button_of(const platform::InputEvent& e) {
  using T = platform::EventType;
  switch (e.type) {
    case T::left_mouse_down:
    case T::left_mouse_up:
      return 0;
    case T::right_mouse_down:
    case T::right_mouse_up:
      return 1;
    default:
      break;
  }
  const auto n = e.field(platform::EventField::mouse_button_number);
  if (n >= 2 && n <= 4) return static_cast<std::uint8_t>(n);
  return std::nullopt;
}

void report_tap_lost(Impl& l) {
  std::lock_guard lock(l.session_mu);
  if (l.stopper) l.stopper->stop();
}

// Runs inside the system's delivery of every mouse button and drag event: one bindings
// lookup per press, atomic masks and a send that never waits.
platform::TapVerdict on_tap_event(Impl& l, const platform::InputEvent& e) {
  using T = platform::EventType;
  using V = platform::TapVerdict;
  switch (e.type) {
    case T::tap_disabled_by_timeout:
    case T::tap_disabled_by_user_input:
      // The system took the tap away: the tap thread installs it again.
      report_tap_lost(l);
      return V::pass;
    case T::left_mouse_down:
    case T::right_mouse_down:
    case T::other_mouse_down: {
      const auto button = button_of(e);
      if (!button) return V::pass;
      const Modifiers mods = modifiers_of(e.flags);
      const bool consume = should_consume(l, *button, mods);
      const std::uint32_t bit = 1u << *button;
      l.pressed_mask.fetch_or(bit);
      if (consume)
        l.consumed_mask.fetch_or(bit);
      else
        l.consumed_mask.fetch_and(~bit);
      send_mouse_hook_event(l, {MouseHookEvent::Down, *button, clamp_coordinate(e.location.x),
                                clamp_coordinate(e.location.y), mods, e.timestamp});
      return consume ? V::swallow : V::pass;
    }
    case T::left_mouse_up:
    case T::right_mouse_up:
    case T::other_mouse_up: {
      const auto button = button_of(e);
      if (!button) return V::pass;
      const std::uint32_t bit = 1u << *button;
      const bool was_consumed = (l.consumed_mask.load() & bit) != 0;
      l.consumed_mask.fetch_and(~bit);
      l.pressed_mask.fetch_and(~bit);
      send_mouse_hook_event(l, {MouseHookEvent::Up,
                                *button,
                                clamp_coordinate(e.location.x),
                                clamp_coordinate(e.location.y),
                                {},
                                e.timestamp});
      // A release whose press was swallowed goes too: no application sees half a click.
      return was_consumed ? V::swallow : V::pass;
    }
    case T::left_mouse_dragged:
    case T::right_mouse_dragged:
    case T::other_mouse_dragged:
      if (l.pressed_mask.load() != 0)
        send_mouse_hook_event(l, {MouseHookEvent::Drag,
                                  0,
                                  clamp_coordinate(e.location.x),
                                  clamp_coordinate(e.location.y),
                                  {},
                                  e.timestamp});
      return V::pass;
    default:
      return V::pass;
  }
}

void set_check_due(Impl& l, std::uint64_t seq, std::optional<platform::Instant> due) {
  {
    std::lock_guard lock(l.handled_mu);
    if (due)
      l.checks_due[seq] = *due;
    else
      l.checks_due.erase(seq);
  }
  l.handled_cv.notify_all();
}

// Waits out the hold time of left press `seq`, then hands the decision to the worker.
void long_press(Impl& l, std::stop_token stop, std::shared_ptr<platform::Platform> plat,
                const WorkChannel::Sender& channel, std::uint64_t seq) {
  const platform::Instant due = platform::later(plat->clock().now(), kLongPress);
  set_check_due(l, seq, due);
  if (plat->clock().wait_until(due, stop)) channel.send({{}, seq, 0});
  set_check_due(l, seq, std::nullopt);
}

void post_long_press(Impl& l, std::shared_ptr<platform::Platform> plat, WorkChannel::Sender channel,
                     std::uint64_t seq) {
  set_check_due(l, seq, platform::Instant::max());
  auto posted = l.long_presses.post(
      [&l, plat = std::move(plat), channel = std::move(channel), seq,
       stop = l.stopping.get_token()] { long_press(l, stop, plat, channel, seq); });
  if (!posted) set_check_due(l, seq, std::nullopt);
}

// Whether the held left press in `s` fires now, marking it fired. `proof` says that the
// events themselves show it was held still for the hold time; without proof (the check after
// the hold time with nothing newer received, the desktop not saying the button is up) a press
// fires only outside capture mode.
std::optional<Modifiers> take_long_press(const Impl& l, PressSlot& s, bool proof) {
  if (!s.pressed || s.moved || s.fired) return std::nullopt;
  if (!proof && l.service.capture_mode_enabled()) return std::nullopt;
  s.fired = true;
  return s.mods;
}

bool held_long_enough(const PressSlot& s, std::int64_t at) {
  return at - s.down_at >= std::chrono::nanoseconds(kLongPress).count();
}

// `channel` is the worker's own sending end, for the long-press checks it starts.
void mouse_event_worker(Impl& l, const HotkeyContext& ctx,
                        const std::shared_ptr<platform::Platform>& plat,
                        WorkChannel::Receiver& events, const WorkChannel::Sender& channel) {
  while (auto item = events.recv()) {
    if (item->marker != 0) {
      {
        std::lock_guard lock(l.handled_mu);
        l.markers_handled = std::max(l.markers_handled, item->marker);
      }
      l.handled_cv.notify_all();
      continue;
    }
    if (item->hold_check != 0) {
      // The desktop may already know of a release that has not reached the listener yet.
      const bool released = plat->events().mouse_button_down(platform::mouse_button::left) == false;
      std::optional<Modifiers> fire;
      {
        std::lock_guard lock(l.press_mu);
        PressSlot& s = l.press.slots[0];
        if (s.seq == item->hold_check && !released) fire = take_long_press(l, s, false);
      }
      if (fire) dispatch_press(l, ctx, 0, *fire);
      continue;
    }
    const MouseHookEvent* ev = &item->event;
    const std::uint8_t b = ev->button < 5 ? ev->button : 0;
    const std::int64_t at =
        ev->time != 0 ? ev->time : plat->clock().now().time_since_epoch().count();
    switch (ev->kind) {
      case MouseHookEvent::Down: {
        const bool matched = b != 0 && (l.service.capture_mode_enabled() ||
                                        l.service.bindings().matches(b, ev->mods));
        std::uint64_t seq = 0;
        {
          std::lock_guard lock(l.press_mu);
          seq = l.press.next_seq++;
          l.press.slots[b] = PressSlot{seq, ev->x, ev->y, ev->mods, true, false, false, at};
        }
        if (b == 0) post_long_press(l, plat, channel, seq);
        if (matched) dispatch_press(l, ctx, b, ev->mods);
        break;
      }
      case MouseHookEvent::Up: {
        // A release stamped after the hold time proves the hold, however late the check
        // came or however long the release took to arrive; one stamped earlier was a click.
        std::optional<Modifiers> fire;
        {
          std::lock_guard lock(l.press_mu);
          PressSlot& s = l.press.slots[b];
          if (b == 0 && held_long_enough(s, at)) fire = take_long_press(l, s, true);
          if (s.pressed) s = PressSlot{};
        }
        if (fire) dispatch_press(l, ctx, 0, *fire);
        break;
      }
      case MouseHookEvent::Drag: {
        std::optional<Modifiers> fire;
        {
          std::lock_guard lock(l.press_mu);
          // A drag stamped after the hold time: the left press was held still until then.
          if (held_long_enough(l.press.slots[0], at))
            fire = take_long_press(l, l.press.slots[0], true);
          for (PressSlot& s : l.press.slots) {
            if (!s.pressed || s.moved) continue;
            if (std::abs(static_cast<std::int64_t>(ev->x) - s.x) > kLongPressSlop ||
                std::abs(static_cast<std::int64_t>(ev->y) - s.y) > kLongPressSlop)
              s.moved = true;
          }
        }
        if (fire) dispatch_press(l, ctx, 0, *fire);
        break;
      }
      default:
        break;
    }
  }
}

// The presses the tap must be able to swallow: every press in capture mode; otherwise those
// of the bound buttons with their modifiers, but never the left button's (its clicks pass).
// Nothing else is claimed, so other programs keep every other button.
std::vector<platform::ButtonClaim> wanted_claims(const MouseBindingSet& set, bool capture) {
  std::vector<platform::ButtonClaim> out;
  if (capture) {
    for (std::uint32_t b = 0; b < mouse_button_tokens.size(); ++b) out.push_back({b, 0, true});
    return out;
  }
  for (const auto& slot : set.slots) {
    if (!slot || slot->button == 0) continue;
    std::uint64_t flags = 0;
    if (slot->ctrl) flags |= platform::event_flags::control;
    if (slot->alt) flags |= platform::event_flags::alternate;
    if (slot->shift) flags |= platform::event_flags::shift;
    if (slot->meta) flags |= platform::event_flags::command;
    const platform::ButtonClaim claim{slot->button, flags, false};
    if (std::find(out.begin(), out.end(), claim) == out.end()) out.push_back(claim);
  }
  return out;
}

// Creates, attaches the tap (at the session location, else at the hardware level).
std::expected<std::unique_ptr<platform::EventTap>, std::string> install_tap(
    Impl& l, platform::Platform& plat) {
  using T = platform::EventType;
  platform::TapSpec spec;
  spec.location = platform::TapLocation::session;
  spec.mode = platform::TapMode::active;
  spec.mask = platform::mask_of(T::left_mouse_down, T::left_mouse_up, T::right_mouse_down,
                                T::right_mouse_up, T::left_mouse_dragged, T::right_mouse_dragged,
                                T::other_mouse_down, T::other_mouse_up, T::other_mouse_dragged);
  spec.claims = wanted_claims(l.service.bindings().current(), l.service.capture_mode_enabled());
  auto on_event = [&l](const platform::InputEvent& e) { return on_tap_event(l, e); };
  auto tap = plat.taps().create_event_tap(spec, on_event);
  if (!tap) {
    spec.location = platform::TapLocation::hid;
    tap = plat.taps().create_event_tap(spec, on_event);
  }
  if (!tap) return std::unexpected(std::string(kInstallFailed));
  if (!(*tap)->attach()) return std::unexpected(std::string(kSourceFailed));
  l.installs.fetch_add(1);
  return std::move(*tap);
}

// Makes `tap` the running one and enables it; false when shutting down.
bool arm(Impl& l, platform::EventTap& tap) {
  std::lock_guard lock(l.session_mu);
  l.stopper = tap.stopper();
  if (l.stopping.stop_requested()) return false;
  l.tap = &tap;
  // The bindings or capture mode may have changed since the tap was made.
  (void)tap.set_claims(
      wanted_claims(l.service.bindings().current(), l.service.capture_mode_enabled()));
  tap.set_enabled(true);
  return true;
}

void disarm(Impl& l) {
  std::lock_guard lock(l.session_mu);
  l.stopper.reset();
  l.tap = nullptr;
}

void log_line(logger::Level level, std::string_view message, std::string_view event,
              std::string_view error = {}) {
  if (error.empty())
    logger::log_event(level, kLogTarget, message, {logger::Field("event", event)});
  else
    logger::log_event(level, kLogTarget, message,
                      {logger::Field("event", event), logger::Field("error", error)});
}

// The tap thread: installs the tap, starts the worker, reports to its starter, then runs the
// tap (installing it again when the system takes it away) until the listener stops. A tap
// that comes up after its starter gave up never forwards anything, so two listeners never
// run at once.
void tap_thread(Impl& l, const HotkeyContext& ctx, const std::shared_ptr<platform::Platform>& plat,
                WorkChannel::Sender channel, WorkChannel::Receiver events,
                base::ListenerStart& start) {
  std::function<void()> hook;
  {
    std::lock_guard lock(l.options_mu);
    hook = l.before_tap;
  }
  if (hook) hook();
  if (start.abandoned()) return;
  auto tap = install_tap(l, *plat);
  if (!tap) {
    (void)start.fail(tap.error());
    return;
  }
  bool armed = false;
  const bool reported = start.settle([&]() -> std::optional<std::string> {
    {
      std::lock_guard sender(l.sender_mu);
      l.sender = channel;
    }
    std::thread worker([&l, ctx, plat, events = std::move(events), channel]() mutable {
      mouse_event_worker(l, ctx, plat, events, channel);
    });
    spawn(l, std::move(worker));
    if (!arm(l, **tap)) {
      disarm(l);
      clear_mouse_listener_sender(l);
      return std::string(kInstallFailed);
    }
    armed = true;
    return std::nullopt;
  });
  if (!reported || !armed) return;  // the starter gave up, or the tap could not be armed
  std::unique_ptr<platform::EventTap> running = std::move(*tap);
  for (;;) {
    running->run();
    disarm(l);
    running.reset();
    if (l.stopping.stop_requested()) break;
    log_line(logger::Level::Warn, "mouse hotkey listener lost; installing it again",
             "mouse_listener_lost");
    std::string error;
    for (int i = 1; i <= 3 && !l.stopping.stop_requested(); ++i) {
      platform::SteadyClock pause;
      if (!pause.sleep_for(std::chrono::milliseconds(50 * i), l.stopping.get_token())) break;
      auto again = install_tap(l, *plat);
      if (again) {
        running = std::move(*again);
        break;
      }
      error = again.error();
    }
    if (running && arm(l, *running)) {
      log_line(logger::Level::Info, "mouse hotkey listener installed again",
               "mouse_listener_restored");
      continue;
    }
    if (l.stopping.stop_requested()) break;
    running.reset();
    const std::string message = "Mouse hotkey listener lost: " + error;
    log_line(logger::Level::Error, message, "mouse_listener_failed", error);
    {
      std::lock_guard lock(l.status_mu);
      l.status = {MouseListenerState::Failed, message};
    }
    break;
  }
  clear_mouse_listener_sender(l);
}

}  // namespace

std::int32_t clamp_coordinate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);  // truncates toward zero
}

MouseListener::MouseListener(HotkeyService& service, std::chrono::milliseconds start_timeout)
    : impl_(std::make_unique<Impl>(service)) {
  impl_->start_timeout = start_timeout;
}

MouseListener::~MouseListener() { stop(); }

bool MouseListener::should_consume_button_down(std::uint8_t button, const Modifiers& mods) const {
  return should_consume(*impl_, button, mods);
}

void MouseListener::dispatch_binding(const HotkeyContext& ctx, std::uint8_t button,
                                     const Modifiers& mods) {
  dispatch_press(*impl_, ctx, button, mods);
}

std::vector<std::uint8_t> MouseListener::claim_buttons(const MouseBindingSet& set) {
  auto& l = *impl_;
  std::vector<platform::ButtonClaim> refused;
  {
    std::lock_guard lock(l.session_mu);
    if (l.tap) refused = l.tap->set_claims(wanted_claims(set, l.service.capture_mode_enabled()));
  }
  std::vector<std::uint8_t> buttons;
  for (const auto& c : refused) {
    const auto b = static_cast<std::uint8_t>(c.button);
    if (std::find(buttons.begin(), buttons.end(), b) == buttons.end()) buttons.push_back(b);
  }
  return buttons;
}

void MouseListener::refresh_claims() {
  for (std::uint8_t b : claim_buttons(impl_->service.bindings().current())) {
    const std::string token(b < mouse_button_tokens.size() ? mouse_button_tokens[b] : "MOUSE");
    log_line(logger::Level::Warn, taken_button_message(b), "mouse_button_taken", token);
  }
}

std::string taken_button_message(std::uint8_t button) {
  const std::string_view token =
      button < mouse_button_tokens.size() ? mouse_button_tokens[button] : "MOUSE";
  return "the mouse button " + std::string(token) + " is already taken by another program";
}

MouseListenerStatus MouseListener::status() const {
  auto& l = *impl_;
  std::lock_guard lock(l.status_mu);
  return l.status;
}

std::expected<void, std::string> MouseListener::ensure_started(const HotkeyContext& ctx) {
  auto& l = *impl_;
  std::lock_guard lock(l.status_mu);
  if (l.stopping.stop_requested()) return std::unexpected(std::string(kStopped));
  if (l.status.state == MouseListenerState::Running) return {};
  if (l.status.state == MouseListenerState::Failed) return std::unexpected(l.status.message);

  auto plat = platform::current_shared();
  auto& permissions = plat->permissions();
  if (!permissions.check(platform::Permission::input_monitoring) &&
      !permissions.request(platform::Permission::input_monitoring)) {
    l.status = {MouseListenerState::Failed, std::string(recording::kInputMonitoringDenied)};
    return std::unexpected(std::string(recording::kInputMonitoringDenied));
  }

  auto [channel, events] = WorkChannel::make();
  auto started = base::start_listener(
      [&l, ctx, plat, channel = std::move(channel),
       events = std::move(events)](base::ListenerStart& start) mutable {
        tap_thread(l, ctx, plat, std::move(channel), std::move(events), start);
      },
      l.start_timeout, base::LetGo::hand_back);
  if (started) {
    spawn(l, std::move(*started));
    l.status = {MouseListenerState::Running, {}};
    return {};
  }
  if (started.error().timed_out) {
    // The late tap thread uses this listener until it sees it was let go: stop() joins it.
    spawn(l, std::move(started.error().let_go));
    return std::unexpected(std::string(kTimedOut));
  }
  l.status = {MouseListenerState::Failed, started.error().error};
  return std::unexpected(started.error().error);
}

void MouseListener::set_start_timeout(std::chrono::milliseconds timeout) {
  auto& l = *impl_;
  std::lock_guard lock(l.status_mu);
  l.start_timeout = timeout;
}

void MouseListener::set_before_tap_hook(std::function<void()> hook) {
  auto& l = *impl_;
  std::lock_guard lock(l.options_mu);
  l.before_tap = std::move(hook);
}

std::uint64_t MouseListener::tap_installs() const { return impl_->installs.load(); }

bool MouseListener::wait_until_handled(std::chrono::milliseconds timeout) {
  auto& l = *impl_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The events forwarded so far, which start the long-press checks of their presses.
  if (!wait_for_marker(l, deadline)) return false;
  // The checks already due by the clock send their decision.
  const platform::Instant now = platform::current_shared()->clock().now();
  {
    std::unique_lock lock(l.handled_mu);
    const bool sent = l.handled_cv.wait_until(lock, deadline, [&] {
      return std::none_of(l.checks_due.begin(), l.checks_due.end(),
                          [&](const auto& c) { return c.second <= now; });
    });
    if (!sent) return false;
  }
  // And the worker has handled those decisions.
  return wait_for_marker(l, deadline);
}

void MouseListener::stop() {
  auto& l = *impl_;
  {
    // Under the start lock: a start that is under way has spawned its thread by now, and
    // none begins after this.
    std::lock_guard lock(l.status_mu);
    l.stopping.request_stop();
  }
  // The tap first, so that nothing more is forwarded; then the worker, whose queue closes;
  // then the long-press checks, which the worker alone starts.
  {
    std::lock_guard lock(l.session_mu);
    if (l.stopper) l.stopper->stop();
  }
  clear_mouse_listener_sender(l);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(l.threads_mu);
    threads.swap(l.threads);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
  l.long_presses.stop();  // their waits, cut short above, end at once
}

}  // namespace hotkey
