#include "shell/commands.h"

#include "config/targets.h"
#include "shell/commands_system.h"
#include "shell/commands_templates.h"
#include "shell/feedback.h"
#include "shell/main_window.h"
#include "shell/overlay.h"
#include "shell/startup.h"
#include "shell/usage_analytics.h"

namespace shell {

namespace {

CommandReply from_result(const framework::Result<void>& result) {
  return result ? ok_null() : err_text(result.error());
}

}  // namespace

CommandTable application_commands() {
  using pavro::config::CaptureRect;
  CommandTable t;

  add_settings_commands(t);
  add_recording_commands(t);
  add_updater_commands(t);

  // The capture overlay.
  t.add(command("show_fx_capture_overlay", Mode::Sync, kPages, {},
                [](Context& ctx) { return from_result(show_fx_capture_overlay(ctx.shell)); }));
  t.add(command("hide_fx_capture_overlay", Mode::Sync, kPages, {}, [](Context& ctx) {
    hide_fx_capture_overlay(ctx.shell);
    return ok_null();
  }));
  t.add(command(
      "submit_fx_capture_rect", Mode::Sync, kPages, {},
      [](Context& ctx, CaptureRect rect, std::optional<std::string> image_ref) {
        submit_fx_capture_rect(ctx.shell, rect, image_ref);
        return ok_null();
      },
      arg<CaptureRect>("rect"), opt_arg<std::string>("imageRef")));

  // Windows and exit.
  t.add(command("open_mini_window", Mode::Sync, kMainWindow, {},
                [](Context& ctx) { return from_result(open_mini_window(ctx.shell)); }));
  t.add(command("minimize_to_tray", Mode::Sync, kMainWindow, {},
                [](Context& ctx) { return from_result(minimize_to_tray(ctx.shell)); }));
  t.add(command("exit_app", Mode::Sync, kMainWindow, {}, [](Context& ctx) {
    ctx.app.exit(0);
    return ok_null();
  }));

  add_template_commands(t);
  add_feedback_command(t);
  add_usage_commands(t);
  add_system_commands(t);
  // A replay carries its whole recording: many thousands of events.
  t.allow_message_bytes("start_recording_replay", kReplayMessageBytes);
  // The kept recordings, each as large as a replay.
  t.allow_message_bytes("save_recordings", kRecordingsMessageBytes);
  return t;
}

}  // namespace shell
