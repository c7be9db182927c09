#include "hotkey/registration.h"

#include <array>
#include <iostream>
#include <mutex>

#include "base/text.h"
#include "hotkey/actions.h"
#include "hotkey/service.h"
#include "platform/events.h"

namespace hotkey {

namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return base::ascii_upper(a) == base::ascii_upper(b);
}

void report_all(HotkeyService& service, const HotkeyContext& ctx,
                const std::vector<RegisterError>& errors) {
  for (const RegisterError& e : errors)
    service.emit_hotkey_register_failed(*ctx.app, e.hotkey, e.reason);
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

// The presses and releases of one hotkey are handled in the order they happened, on its
// action's queue: a release handled before its press would leave the latch set and swallow
// the next press. The handler may outlive the service (the facility keeps it until it is
// unregistered): it reaches the service only through a queue that still takes tasks, and a
// stopped service's queues take none.
framework::Result<void> HotkeyService::register_keyboard(const HotkeyContext& ctx,
                                                         HotkeyAction action, std::string_view text,
                                                         PressLatch latch) {
  std::weak_ptr<KeyboardQueues> queues = keyboard_queues_;
  auto handler = [this, queues, ctx, action, text = std::string(text),
                  latch = std::move(latch)](framework::ShortcutState state) {
    auto alive = queues.lock();
    if (!alive) return;
    (void)(*alive)[index_of(action)].post([this, ctx, action, text, latch, state] {
      if (state == framework::ShortcutState::Released) {
        latch->store(false);
        return;
      }
      if (!latch->exchange(true)) dispatch_hotkey_action(ctx, action, text);
    });
  };
  return ctx.app->global_shortcuts().register_shortcut(text, std::move(handler));
}

HotkeyConfig read_hotkeys_from_controller(const HotkeyContext& ctx) {
  auto normalized = HotkeyConfig::normalize(ctx.controller.config().preference.hotkeys);
  return normalized ? *normalized : HotkeyConfig::defaults();
}

void HotkeyService::register_hotkeys(const HotkeyContext& ctx) {
  report_all(*this, ctx, register_hotkeys_with_config(ctx, read_hotkeys_from_controller(ctx)));
}

std::vector<RegisterError> HotkeyService::register_hotkeys_with_config(
    const HotkeyContext& ctx, const HotkeyConfig& hotkeys) {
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
    if (auto r = register_keyboard(ctx, action, text, latch); !r)
      errors.push_back({text, registration_failure_message(action, r.error()), action});
  }
  if (!set.empty()) {
    if (auto started = listener_.ensure_started(ctx); !started) {
      for (HotkeyAction action : all_actions)
        if (set.slots[index_of(action)])
          errors.push_back({text_of(hotkeys, action), started.error(), action});
      return errors;  // the bindings in force stay as they are
    }
    // A button another program holds cannot be bound; the others can. Once that program has
    // let go, the next pass binds it.
    for (std::uint8_t taken : listener_.claim_buttons(set)) {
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
  bindings_.replace(std::move(set));
  // Buttons no binding needs any more are given back to other programs.
  listener_.refresh_claims();
  return errors;
}

std::expected<void, std::string> HotkeyService::rebind_hotkeys(const HotkeyContext& ctx,
                                                               const HotkeyConfig& previous) {
  const HotkeyConfig current = read_hotkeys_from_controller(ctx);
  std::array<bool, 4> changed{};
  for (HotkeyAction action : all_actions)
    changed[index_of(action)] =
        !same_ignoring_ascii_case(text_of(current, action), text_of(previous, action));

  auto& shortcuts = ctx.app->global_shortcuts();
  (void)shortcuts.unregister_all();
  const auto failures_now = register_hotkeys_with_config(ctx, current);
  report_all(*this, ctx, failures_now);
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
  report_all(*this, ctx, failures_back);
  for (const RegisterError& e : failures_back) {
    if (changed[index_of(e.action)])
      return std::unexpected("failed to apply hotkeys and rollback failed: " + e.hotkey + " (" +
                             e.reason + ")");
  }
  return std::unexpected("failed to apply hotkeys: " + first->hotkey + " (" + first->reason + ")");
}

void HotkeyService::emit_hotkey_register_failed(framework::AppHandle& app, std::string_view hotkey,
                                                std::string_view reason) {
  HotkeyRegisterFailedPayload payload{std::string(hotkey), std::string(reason)};
  {
    std::lock_guard lock(failures_mu_);
    failures_.push_back(payload);
  }
  if (auto sent = app.emit("hotkey-register-failed", payload.to_json()); !sent)
    std::cerr << "Failed to emit hotkey register failed for " << hotkey << ": " << sent.error()
              << std::endl;
}

std::vector<HotkeyRegisterFailedPayload> HotkeyService::take_hotkey_register_failures() {
  std::lock_guard lock(failures_mu_);
  std::vector<HotkeyRegisterFailedPayload> out;
  out.swap(failures_);
  return out;
}

void HotkeyService::wait_for_keyboard_actions() {
  for (base::TaskQueue& queue : *keyboard_queues_) queue.wait_idle();
}

}  // namespace hotkey
