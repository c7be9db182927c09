#include "hotkey/registration.h"

#include <array>
#include <iostream>
#include <mutex>

#include "base/text.h"
#include "hotkey/actions.h"
#include "hotkey/mouse_binding.h"
#include "hotkey/mouse_listener.h"
#include "hotkey/serial_queue.h"
#include "platform/events.h"

namespace hotkey {

namespace {

struct FailureList {
  std::mutex mu;
  std::vector<HotkeyRegisterFailedPayload> items;
};

FailureList& failures() {
  static FailureList* f = new FailureList;
  return *f;
}

// The presses and releases of one hotkey are handled in the order they happened, off the
// facility's thread: a release handled before its press would leave the latch set and
// swallow the next press. Each action has its own queue, so one slow action (a start/stop
// waiting for the previous one) never holds up another.
SerialQueue& keyboard_queue(HotkeyAction action) {
  static auto* queues = new std::array<SerialQueue, 4>;
  return (*queues)[index_of(action)];
}

framework::ShortcutHandler keyboard_handler(const HotkeyContext& ctx, HotkeyAction action,
                                            std::string_view text, PressLatch latch) {
  return [ctx, action, text = std::string(text), latch](framework::ShortcutState state) {
    keyboard_queue(action).post([ctx, action, text, latch, state] {
      if (state == framework::ShortcutState::Released) {
        latch->store(false);
        return;
      }
      if (!latch->exchange(true)) dispatch_hotkey_action(ctx, action, text);
    });
  };
}

framework::Result<void> register_keyboard(const HotkeyContext& ctx, HotkeyAction action,
                                          std::string_view text, PressLatch latch) {
  return ctx.app->global_shortcuts().register_shortcut(
      text, keyboard_handler(ctx, action, text, std::move(latch)));
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return base::ascii_upper(a) == base::ascii_upper(b);
}

void report_all(const HotkeyContext& ctx, const std::vector<RegisterError>& errors) {
  for (const RegisterError& e : errors) emit_hotkey_register_failed(*ctx.app, e.hotkey, e.reason);
}

}  // namespace

bool types_text(const framework::Shortcut& shortcut) {
  using namespace platform::event_flags;
  if ((shortcut.flags & (control | alternate | command)) != 0) return false;
  const platform::Keysym k = shortcut.keysym;
  constexpr platform::Keysym kBackspace = 0xff08, kTab = 0xff09, kReturn = 0xff0d;
  // Latin-1 and the legacy character sets lie below the function keysyms (0xfe00 and up);
  // Unicode characters are 0x1000000 plus their code point.
  const bool character = (k >= 0x20 && k < 0xfe00) || (k >= 0x1000100 && k <= 0x110ffff);
  return character || k == kBackspace || k == kTab || k == kReturn;
}

std::string typing_key_refusal(std::string_view text) {
  return std::string(base::trim_unicode_space(text)) + " types text without CTRL, ALT or SUPER";
}

framework::Result<void> register_start_stop_hotkey(const HotkeyContext& ctx, std::string_view text,
                                                   PressLatch latch) {
  return register_keyboard(ctx, HotkeyAction::StartStop, text, std::move(latch));
}

framework::Result<void> register_panic_hotkey(const HotkeyContext& ctx, std::string_view text,
                                              PressLatch latch) {
  return register_keyboard(ctx, HotkeyAction::Panic, text, std::move(latch));
}

framework::Result<void> register_record_new_hotkey(const HotkeyContext& ctx, std::string_view text,
                                                   PressLatch latch) {
  return register_keyboard(ctx, HotkeyAction::RecordNew, text, std::move(latch));
}

framework::Result<void> register_toggle_window_hotkey(const HotkeyContext& ctx,
                                                      std::string_view text, PressLatch latch) {
  return register_keyboard(ctx, HotkeyAction::ToggleWindow, text, std::move(latch));
}

HotkeyConfig read_hotkeys_from_controller(const HotkeyContext& ctx) {
  auto normalized = HotkeyConfig::normalize(ctx.controller.config().preference.hotkeys);
  return normalized ? *normalized : HotkeyConfig::defaults();
}

void register_hotkeys(const HotkeyContext& ctx) {
  report_all(ctx, register_hotkeys_with_config(ctx, read_hotkeys_from_controller(ctx)));
}

std::vector<RegisterError> register_hotkeys_with_config(const HotkeyContext& ctx,
                                                        const HotkeyConfig& hotkeys) {
  using Register = framework::Result<void> (*)(const HotkeyContext&, std::string_view, PressLatch);
  static constexpr std::array<Register, 4> register_fns{
      &register_start_stop_hotkey, &register_panic_hotkey, &register_record_new_hotkey,
      &register_toggle_window_hotkey};

  std::vector<RegisterError> errors;
  MouseBindingSet set;
  for (HotkeyAction action : all_actions) {
    const std::size_t i = index_of(action);
    const std::string& text = text_of(hotkeys, action);
    auto latch = std::make_shared<std::atomic<bool>>(false);
    if (auto binding = parse_mouse_binding(action, text)) {
      set.slots[i] = std::move(*binding);
      continue;
    }
    if (base::trim_unicode_space(text).empty()) {
      errors.push_back({text, std::string(empty_text_message(action)), action});
      continue;
    }
    // A key that types text is refused before it is claimed: claimed, it would be taken from
    // every application.
    if (auto parsed = framework::parse_shortcut(text); parsed && types_text(*parsed)) {
      errors.push_back(
          {text, registration_failure_message(action, typing_key_refusal(text)), action});
      continue;
    }
    if (auto r = register_fns[i](ctx, text, latch); !r)
      errors.push_back({text, registration_failure_message(action, r.error()), action});
  }
  if (!set.empty()) {
    if (auto started = ensure_mouse_listener_started(ctx); !started) {
      for (HotkeyAction action : all_actions)
        if (set.slots[index_of(action)])
          errors.push_back({text_of(hotkeys, action), started.error(), action});
      return errors;  // the bindings in force stay as they are
    }
    // A button another program holds cannot be bound; the others can. Once that program has
    // let go, the next pass binds it.
    for (std::uint8_t taken : claim_mouse_buttons(set)) {
      for (HotkeyAction action : all_actions) {
        auto& slot = set.slots[index_of(action)];
        if (!slot || slot->button != taken) continue;
        errors.push_back({text_of(hotkeys, action),
                          registration_failure_message(action, taken_button_message(taken)),
                          action});
        slot.reset();
      }
    }
  }
  replace_mouse_bindings(std::move(set));
  // Buttons no binding needs any more are given back to other programs.
  refresh_mouse_claims();
  return errors;
}

std::expected<void, std::string> rebind_hotkeys(const HotkeyContext& ctx,
                                                const HotkeyConfig& previous) {
  const HotkeyConfig current = read_hotkeys_from_controller(ctx);
  std::array<bool, 4> changed{};
  for (HotkeyAction action : all_actions)
    changed[index_of(action)] =
        !same_ignoring_ascii_case(text_of(current, action), text_of(previous, action));

  auto& shortcuts = ctx.app->global_shortcuts();
  (void)shortcuts.unregister_all();
  const auto failures_now = register_hotkeys_with_config(ctx, current);
  report_all(ctx, failures_now);
  const RegisterError* first = nullptr;
  for (const RegisterError& e : failures_now) {
    if (changed[index_of(e.action)]) {
      first = &e;
      break;
    }
  }
  if (!first) return {};

  (void)shortcuts.unregister_all();
  const auto failures_back = register_hotkeys_with_config(ctx, previous);
  report_all(ctx, failures_back);
  for (const RegisterError& e : failures_back) {
    if (changed[index_of(e.action)])
      return std::unexpected("failed to apply hotkeys and rollback failed: " + e.hotkey + " (" +
                             e.reason + ")");
  }
  return std::unexpected("failed to apply hotkeys: " + first->hotkey + " (" + first->reason + ")");
}

void emit_hotkey_register_failed(framework::AppHandle& app, std::string_view hotkey,
                                 std::string_view reason) {
  HotkeyRegisterFailedPayload payload{std::string(hotkey), std::string(reason)};
  {
    auto& f = failures();
    std::lock_guard lock(f.mu);
    f.items.push_back(payload);
  }
  if (auto sent = app.emit("hotkey-register-failed", payload.to_json()); !sent)
    std::cerr << "Failed to emit hotkey register failed for " << hotkey << ": " << sent.error()
              << std::endl;
}

std::vector<HotkeyRegisterFailedPayload> take_hotkey_register_failures() {
  auto& f = failures();
  std::lock_guard lock(f.mu);
  std::vector<HotkeyRegisterFailedPayload> out;
  out.swap(f.items);
  return out;
}

void wait_for_keyboard_actions() {
  for (HotkeyAction action : all_actions) keyboard_queue(action).wait_idle();
}

}  // namespace hotkey
