// The four global hotkeys, the records subsystem-wide code and the web pages exchange about
// them, and what a hotkey needs of the rest of the application.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "click_controller/click_controller.h"
#include "config/hotkey.h"
#include "framework/app_handle.h"
#include "recording/recorder_manager.h"

namespace hotkey {

using pavro::config::HotkeyConfig;

// The four actions, by index: also the order of registration, listing and matching.
enum class HotkeyAction : std::uint8_t {
  StartStop = 0,
  Panic = 1,
  RecordNew = 2,
  ToggleWindow = 3
};

inline constexpr std::array<HotkeyAction, 4> all_actions{
    HotkeyAction::StartStop, HotkeyAction::Panic, HotkeyAction::RecordNew,
    HotkeyAction::ToggleWindow};

constexpr std::size_t index_of(HotkeyAction a) { return static_cast<std::size_t>(a); }

// The configured text of an action.
const std::string& text_of(const HotkeyConfig& hotkeys, HotkeyAction action);

// "start/stop hotkey cannot be empty", ...
std::string_view empty_text_message(HotkeyAction action);
// "Failed to register start/stop hotkey: {display}", ...
std::string registration_failure_message(HotkeyAction action, std::string_view display);

// One failed hotkey of a registration pass.
struct RegisterError {
  std::string hotkey;  // the configured text, untrimmed
  std::string reason;
  HotkeyAction action = HotkeyAction::StartStop;
  friend bool operator==(const RegisterError&, const RegisterError&) = default;
};

// Payload of "hotkey-register-failed" and element of take_hotkey_register_failures.
struct HotkeyRegisterFailedPayload {
  std::string hotkey;
  std::string reason;
  framework::Json to_json() const;
  friend bool operator==(const HotkeyRegisterFailedPayload&,
                         const HotkeyRegisterFailedPayload&) = default;
};

// Payload of "status-changed".
struct StatusPayload {
  std::string status;
  std::optional<std::string> reason;
  framework::Json to_json() const;
};

// Payload of "hotkey-apply-and-toggle" and "hotkey-record-new".
struct HotkeyTogglePayload {
  bool needs_apply = false;
  std::string target_window;
  framework::Json to_json() const;
};

// Payload of "hotkey-capture-input".
struct HotkeyCapturePayload {
  std::string hotkey;
  framework::Json to_json() const;
};

// What hotkeys reach of the application: the handle (events, windows, the global-shortcut
// facility), the click controller (settings, panic stop) and the recorder (busy check).
// Copies share the same objects.
struct HotkeyContext {
  std::shared_ptr<framework::AppHandle> app;
  click_controller::ClickController controller;
  recording::RecorderManager recorder;
};

}  // namespace hotkey
