#include "shell/contract.h"

#include <map>

#include "framework/command.h"

namespace shell {

namespace {

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Sync:
      return "sync";
    case Mode::Async:
      return "async";
    case Mode::OffMain:
      return "off_main";
  }
  return "sync";
}

// What each command answers when it succeeds (see answer_shape in contract.h). Kept beside
// the export rather than in the rows: the rows' handlers build their answers as JSON, so
// the shape is written down once here and checked against real answers by the contract
// test, and the interface checks its declared answer types against the export.
const std::map<std::string_view, std::string_view, std::less<>>& answer_shapes() {
  static const std::map<std::string_view, std::string_view, std::less<>> shapes = {
      {"cancel_pick_target", "null"},
      {"capture_template", "object{template_ref,template_path,template_w,template_h}"},
      {"check_accessibility_permission", "boolean"},
      {"check_input_monitoring_permission", "boolean"},
      {"check_screen_recording_permission", "boolean"},
      {"check_update", "object{available,version,notes}"},
      {"delete_template", "null"},
      {"diagnose_keyboard_hook", "object"},
      {"download_and_install", "null"},
      {"download_update", "null"},
      {"exit_app", "null"},
      {"feedback_configured", "boolean"},
      {"get_config", "object{behavior,preference}"},
      {"get_current_intent", "object{intentId,summary}"},
      {"get_cursor_position", "object{x,y}"},
      {"get_function_key_mode", "object{platform,fKeysAreStandard}"},
      {"get_install_channel", "string|null"},
      {"get_intent_summary", "object{intentId,summary}"},
      {"get_mouse_move_tick", "any"},
      {"get_os_version", "string|null"},
      {"get_platform", "string"},
      {"get_run_state",
       "object{clicking,clickRunId,runtime,recorder,recordingSessionId,recordingRunId,"
       "recordingStartedAt,replayRunId,replaySessionId}"},
      {"get_status", "object{status,reason}"},
      {"get_strategy", "object{id,params}"},
      {"get_target_spec", "string|object"},
      {"get_window_guard_for_point", "object|null"},
      {"hide_fx_capture_overlay", "null"},
      {"list_intents", "array"},
      {"list_screens", "array"},
      {"list_strategies", "array"},
      {"load_recordings", "object{sessions,orderSeq,saved}"},
      {"minimize_to_tray", "null"},
      {"open_accessibility_settings", "null"},
      {"open_external_url", "null"},
      {"open_input_monitoring_settings", "null"},
      {"open_log_dir", "null"},
      {"open_mini_window", "null"},
      {"open_screen_recording_settings", "null"},
      {"pick_target_once", "any"},
      {"push_recording_event", "null"},
      {"request_accessibility_permission", "boolean"},
      {"request_input_monitoring_permission", "boolean"},
      {"request_screen_recording_permission", "boolean"},
      {"run_runtime_task", "null"},
      {"save_recordings", "null"},
      {"send_usage_event", "null"},
      {"set_auto_update_enabled", "null"},
      {"set_config", "object{behavior,preference}"},
      {"set_current_intent", "object{intentId,summary}"},
      {"set_hotkey_capture_mode", "null"},
      {"set_strategy", "object{id,params}"},
      {"set_target_spec", "null"},
      {"set_updater_endpoints", "null"},
      {"show_fx_capture_overlay", "null"},
      {"start_click", "object{status,reason}"},
      {"start_click_unlimited", "object{status,reason}"},
      {"start_recording",
       "object{sessionId,runId,status,startedAt,endedAt,durationMs,events,targetHwnd,targetPid,"
       "windowRectStart,windowLabel}"},
      {"start_recording_replay", "object{replayRunId}"},
      {"stop_click", "object{status,reason}"},
      {"stop_panic", "object{status,reason}"},
      {"stop_recording",
       "object{sessionId,runId,status,stopReason,eventsCount,durationMs,endedAt,events,errorCode,"
       "hookKeyboardEvents,hookMouseEvents}"},
      {"stop_recording_replay", "null"},
      {"stop_runtime_task", "null"},
      {"submit_feedback", "null"},
      {"submit_fx_capture_rect", "null"},
      {"take_hotkey_register_failures", "array<object{hotkey,reason}>"},
      {"updater_configured", "boolean"},
      {"usage_analytics_enabled", "boolean"},
      // The host's own commands.
      {"plugin:app|name", "string"},
      {"plugin:app|version", "string"},
      {"plugin:path|app_data_dir", "string"},
      {"plugin:window|close", "null"},
      {"plugin:window|hide", "null"},
      {"plugin:window|inner_position", "object{x,y}"},
      {"plugin:window|inner_size", "object{width,height}"},
      {"plugin:window|is_visible", "boolean"},
      {"plugin:window|minimize", "null"},
      {"plugin:window|outer_position", "object{x,y}"},
      {"plugin:window|outer_size", "object{width,height}"},
      {"plugin:window|scale_factor", "number"},
      {"plugin:window|set_always_on_top", "null"},
      {"plugin:window|set_decorations", "null"},
      {"plugin:window|set_shadow", "null"},
      {"plugin:window|set_size", "null"},
      {"plugin:window|start_dragging", "null"},
  };
  return shapes;
}

}  // namespace

std::optional<std::string_view> answer_shape(std::string_view name) {
  const auto& shapes = answer_shapes();
  auto found = shapes.find(name);
  if (found == shapes.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string_view> described_answers() {
  std::vector<std::string_view> names;
  for (const auto& [name, shape] : answer_shapes()) names.push_back(name);
  return names;
}

framework::Json command_contract(const CommandTable& table) {
  // A command without a described answer is exported as such: the contract test fails on it.
  auto answer = [](std::string_view name) {
    return std::string(answer_shape(name).value_or("undescribed"));
  };
  framework::Json commands = framework::Json::array();
  for (const std::string& name : table.names()) {
    const CommandRow* row = table.find(name);
    if (row == nullptr) continue;
    framework::Json callers = framework::Json::array();
    if (row->callers & kMainWindow) callers.push_back(std::string(kMainLabel));
    if (row->callers & kOverlayWindow) callers.push_back(std::string(kOverlayLabel));
    framework::Json args = framework::Json::array();
    for (const ArgShape& shape : row->args) {
      args.push_back({{"key", shape.key}, {"required", shape.required}, {"kind", shape.kind}});
    }
    commands.push_back({{"name", name},
                        {"mode", std::string(mode_name(row->mode))},
                        {"callers", std::move(callers)},
                        {"args", std::move(args)},
                        {"answer", answer(name)}});
  }
  framework::Json host = framework::Json::array();
  for (std::string_view name : framework::kHostCommands) {
    host.push_back({{"name", std::string(name)}, {"answer", answer(name)}});
  }
  return {{"commands", std::move(commands)}, {"host", std::move(host)}};
}

}  // namespace shell
