#include "recording/hook.h"

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <optional>

#include "base/listener_start.h"

namespace recording {

using platform::EventType;
using platform::InputEvent;

platform::EventMask hook_event_mask() {
  return platform::mask_of(EventType::mouse_moved, EventType::left_mouse_down,
                           EventType::left_mouse_up, EventType::left_mouse_dragged,
                           EventType::right_mouse_down, EventType::right_mouse_up,
                           EventType::right_mouse_dragged, EventType::other_mouse_down,
                           EventType::other_mouse_up, EventType::other_mouse_dragged,
                           EventType::key_down, EventType::key_up, EventType::scroll_wheel);
}

void HookHandle::stop() {
  if (auto s = std::move(stopper_)) s->stop();
  stopper_.reset();
  if (thread_.joinable()) thread_.join();
}

std::string mouse_button_from_event(const InputEvent& event) {
  switch (event.field(platform::EventField::mouse_button_number)) {
    case 1:
      return "right";
    case 2:
      return "middle";
    case 3:
      return "x1";
    case 4:
      return "x2";
    default:
      return "left";
  }
}

RecordedModifiers modifiers_from_flags(std::uint64_t flags) {
  namespace f = platform::event_flags;
  return RecordedModifiers{.alt = (flags & f::alternate) != 0,
                           .ctrl = (flags & f::control) != 0,
                           .shift = (flags & f::shift) != 0,
                           .meta = (flags & f::command) != 0};
}

namespace {

constexpr std::int64_t kMaxPid = std::numeric_limits<std::uint32_t>::max();

std::uint32_t event_pid(const InputEvent& e) {
  const auto target = e.field(platform::EventField::target_pid);
  if (target >= 1 && target <= kMaxPid) return static_cast<std::uint32_t>(target);
  const auto source = e.field(platform::EventField::source_pid);
  if (source >= 1 && source <= kMaxPid) return static_cast<std::uint32_t>(source);
  return 0;
}

std::int32_t low32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

template <class M>
M button_message(std::string button, const InputEvent& e, const RecordedModifiers& mods,
                 std::uint32_t pid, std::uint64_t ms) {
  M m;
  m.button = std::move(button);
  m.x = e.location.x;
  m.y = e.location.y;
  m.modifiers = mods;
  m.pid = pid;
  m.ms = ms;
  return m;
}

}  // namespace

std::optional<HookMessage> hook_message_from_event(const InputEvent& e, std::uint32_t own_pid,
                                                   std::uint64_t ms) {
  const std::uint32_t pid = event_pid(e);
  const RecordedModifiers mods = modifiers_from_flags(e.flags);
  switch (e.type) {
    case EventType::left_mouse_down:
      return button_message<MouseDown>("left", e, mods, pid, ms);
    case EventType::right_mouse_down:
      return button_message<MouseDown>("right", e, mods, pid, ms);
    case EventType::left_mouse_up:
      return button_message<MouseUp>("left", e, mods, pid, ms);
    case EventType::right_mouse_up:
      return button_message<MouseUp>("right", e, mods, pid, ms);
    case EventType::other_mouse_down:
      return button_message<MouseDown>(mouse_button_from_event(e), e, mods, pid, ms);
    case EventType::other_mouse_up:
      return button_message<MouseUp>(mouse_button_from_event(e), e, mods, pid, ms);
    case EventType::mouse_moved:
    case EventType::left_mouse_dragged:
    case EventType::right_mouse_dragged:
    case EventType::other_mouse_dragged: {
      const auto dx = low32(e.field(platform::EventField::mouse_delta_x));
      const auto dy = low32(e.field(platform::EventField::mouse_delta_y));
      if (e.type == EventType::mouse_moved && dx == 0 && dy == 0) return std::nullopt;
      return MouseMove{{e.location.x, e.location.y, dx, dy, mods, pid, ms}};
    }
    case EventType::key_down:
    case EventType::key_up: {
      // Keys typed into this process's own windows are never recorded. The configured
      // hotkeys are dropped later, by the consumer, which knows their current bindings.
      if (pid == own_pid) return std::nullopt;
      auto code = e.field(platform::EventField::keyboard_keycode);
      const bool known_symbol = e.keysym > 0 && e.keysym <= 0xFFFFFFFF;
      // A key without a virtual key code is kept when the desktop says what it typed.
      if (code < 0 || code >= kNoKeycode) {
        if (!known_symbol) return std::nullopt;
        code = kNoKeycode;
      }
      const bool repeat = e.field(platform::EventField::keyboard_autorepeat) != 0;
      const bool down = e.type == EventType::key_down;
      if (down && repeat) return std::nullopt;
      auto u32 = [](std::int64_t v) {
        return v > 0 && v <= 0xFFFFFFFF ? static_cast<std::uint32_t>(v) : 0u;
      };
      return Key{static_cast<std::uint16_t>(code),
                 down,
                 repeat,
                 mods,
                 pid,
                 ms,
                 u32(e.keysym),
                 u32(e.native_keycode),
                 u32(e.native_state)};
    }
    case EventType::scroll_wheel: {
      const auto dx = low32(e.delta_x);
      const auto dy = low32(e.delta_y);
      if (dx == 0 && dy == 0) return std::nullopt;
      return MouseWheel{{e.location.x, e.location.y, dx, dy, mods, pid, ms}};
    }
    default:
      return std::nullopt;
  }
}

namespace {

// The tap thread: sets the tap up, reports to its starter, then runs the tap's loop until it
// is stopped. `stopper` is filled in when the tap is ready.
void tap_thread(std::shared_ptr<platform::Platform> plat, HookChannel::Sender tx,
                std::shared_ptr<platform::TapStopper>& stopper, base::ListenerStart& start) {
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  platform::Clock& clock = plat->clock();
  const platform::Instant started = clock.now();

  // The callback's sending end is given up when the thread ends, even if the system keeps
  // the callback itself alive, so that the consumer sees the channel close.
  auto cb_tx = std::make_shared<HookChannel::Sender>(tx);
  struct ReleaseAtEnd {
    std::shared_ptr<HookChannel::Sender> tx;
    ~ReleaseAtEnd() { tx->reset(); }
  } release_at_end{cb_tx};
  auto callback = [cb_tx, own_pid, &clock, started](const InputEvent& e) {
    if (e.type == EventType::tap_disabled_by_timeout ||
        e.type == EventType::tap_disabled_by_user_input) {
      cb_tx->send(HookError{std::string(kHookDisabled)});
      return platform::TapVerdict::pass;
    }
    const auto ms = platform::whole_millis(clock.now() - started);
    if (auto m = hook_message_from_event(e, own_pid, ms)) cb_tx->send(std::move(*m));
    return platform::TapVerdict::pass;
  };

  auto& taps = plat->taps();
  const char* where = "session";
  auto tap = taps.create_event_tap(
      {platform::TapLocation::session, platform::TapMode::listen_only, hook_event_mask()},
      callback);
  if (!tap) {
    where = "hid";
    tap = taps.create_event_tap(
        {platform::TapLocation::hid, platform::TapMode::listen_only, hook_event_mask()}, callback);
  }
  if (!tap) {
    start.fail(std::string(kHookFailed));
    tx.send(HookError{std::string(kHookFailed)});
    return;
  }
  std::fprintf(stderr, "[recording][macos] event tap started, location=%s\n", where);
  if (!(*tap)->attach()) {
    start.fail(std::string(kHookFailed));
    tx.send(HookError{std::string(kHookFailed)});
    return;
  }
  const bool listening = start.ready([&] {
    (*tap)->set_enabled(true);
    tx.send(Installed{true});
    stopper = (*tap)->stopper();
  });
  if (!listening) return;  // nobody waits for this tap any more
  (*tap)->run();
  tx.send(Stopped{});
}

}  // namespace

std::expected<std::unique_ptr<HookHandle>, std::string> start_global_hook(
    std::shared_ptr<platform::Platform> plat, HookChannel::Sender tx, HookOptions options) {
  if (!plat) plat = platform::current_shared();
  auto& perms = plat->permissions();
  if (!perms.check(platform::Permission::input_monitoring) &&
      !perms.request(platform::Permission::input_monitoring))
    return std::unexpected(std::string(kInputMonitoringDenied));

  // Written by the tap thread before it reports ready, read here only after that report.
  auto stopper = std::make_shared<std::shared_ptr<platform::TapStopper>>();
  auto thread = base::start_listener(
      [plat, tx = std::move(tx), stopper](base::ListenerStart& start) mutable {
        tap_thread(std::move(plat), std::move(tx), *stopper, start);
      },
      options.ready_timeout);
  if (!thread || !*stopper) {
    if (thread) thread->join();
    return std::unexpected(std::string(kHookFailed));
  }
  return std::make_unique<HookHandle>(std::move(*stopper), std::move(*thread));
}

std::expected<RecordingHookDiagnostics, std::string> diagnose_keyboard_hook(
    std::optional<std::uint64_t>) {
  return std::unexpected(std::string("unsupported"));
}

}  // namespace recording
