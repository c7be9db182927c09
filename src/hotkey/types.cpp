#include "hotkey/types.h"

namespace hotkey {

const std::string& text_of(const HotkeyConfig& hotkeys, HotkeyAction action) {
  switch (action) {
    case HotkeyAction::StartStop:
      return hotkeys.start_stop;
    case HotkeyAction::Panic:
      return hotkeys.panic_stop;
    case HotkeyAction::RecordNew:
      return hotkeys.record_new;
    case HotkeyAction::ToggleWindow:
      break;
  }
  return hotkeys.toggle_window;
}

namespace {
std::string_view action_words(HotkeyAction action) {
  switch (action) {
    case HotkeyAction::StartStop:
      return "start/stop";
    case HotkeyAction::Panic:
      return "panic";
    case HotkeyAction::RecordNew:
      return "record";
    case HotkeyAction::ToggleWindow:
      break;
  }
  return "toggle window";
}
}  // namespace

std::string_view empty_text_message(HotkeyAction action) {
  switch (action) {
    case HotkeyAction::StartStop:
      return "start/stop hotkey cannot be empty";
    case HotkeyAction::Panic:
      return "panic hotkey cannot be empty";
    case HotkeyAction::RecordNew:
      return "record hotkey cannot be empty";
    case HotkeyAction::ToggleWindow:
      break;
  }
  return "toggle window hotkey cannot be empty";
}

std::string registration_failure_message(HotkeyAction action, std::string_view display) {
  return "Failed to register " + std::string(action_words(action)) +
         " hotkey: " + std::string(display);
}

framework::Json HotkeyRegisterFailedPayload::to_json() const {
  framework::Json j = framework::Json::object();
  j["hotkey"] = hotkey;
  j["reason"] = reason;
  return j;
}

framework::Json StatusPayload::to_json() const {
  framework::Json j = framework::Json::object();
  j["status"] = status;
  j["reason"] = reason ? framework::Json(*reason) : framework::Json(nullptr);
  return j;
}

framework::Json HotkeyTogglePayload::to_json() const {
  framework::Json j = framework::Json::object();
  j["needs_apply"] = needs_apply;
  j["target_window"] = target_window;
  return j;
}

framework::Json HotkeyCapturePayload::to_json() const {
  framework::Json j = framework::Json::object();
  j["hotkey"] = hotkey;
  return j;
}

}  // namespace hotkey
