// Recording and replay commands, find-and-click tasks and hotkeys. A recording or a replay
// starts only when no other work runs; the recorder itself settles a race between two
// starts.
#include <string>

#include "hotkey/actions.h"
#include "hotkey/service.h"
#include "recording/hook.h"
#include "recording/types.h"
#include "runtime/commands.h"
#include "runtime/flags.h"
#include "shell/commands.h"
#include "shell/main_window.h"
#include "shell/overlay.h"

namespace shell {

std::optional<std::string_view> recording_refusal(Shell& shell) {
  if (shell.recorder()->is_busy()) return "recording_active";
  if (runtime::RUNTIME_RUNNING.load()) return "runtime_running";
  if (shell.click()->status() == click_engine::ClickStatus::Running) return "clicker_running";
  return std::nullopt;
}

namespace {

using recording::RecordedEvent;
using recording::RecordingReplayRequest;
using recording::StartRecordingOptions;

CommandReply start_recording(Context& ctx, std::optional<StartRecordingOptions> options) {
  if (auto refused = recording_refusal(ctx.shell)) return err_text(*refused);
  set_new_window_recording_mode(ctx.shell, true);
  auto session = ctx.shell.recorder()->start_recording_macos(
      ctx.app, options.value_or(StartRecordingOptions{}));
  if (!session) {
    // No recording runs: the page must not stay unfocusable.
    set_new_window_recording_mode(ctx.shell, false);
    return err_text(session.error());
  }
  return ok_record(*session);
}

CommandReply stop_recording(Context& ctx, std::optional<std::string> source) {
  auto result = ctx.shell.recorder()->stop_recording_with_reason(
      ctx.app, "completed", "user_stop", std::nullopt,
      source ? std::optional<std::string_view>(*source) : std::nullopt);
  set_new_window_recording_mode(ctx.shell, false);
  if (!result) return err_text(result.error());
  return ok_record(*result);
}

CommandReply start_replay(Context& ctx, RecordingReplayRequest request) {
  if (auto refused = recording_refusal(ctx.shell)) return err_text(*refused);
  std::string session_id = request.session_id;
  auto run_id = ctx.shell.recorder()->start_replay(ctx.app, std::move(request));
  if (!run_id) return err_text(run_id.error());
  ctx.shell.note_replay(*run_id, std::move(session_id));
  return ok_record(recording::ReplayStartAnswer{*run_id});
}

CommandReply from_void(const std::expected<void, std::string>& done) {
  return done ? ok_null() : err_text(done.error());
}

hotkey::HotkeyContext hotkey_context(Context& ctx) {
  return {ctx.shell.app_shared(), *ctx.shell.click(), *ctx.shell.recorder()};
}

// What runs, for a page that (re)loads: the click loop, a find-and-click task, a recording or
// a replay (with the recording it replays when this shell started it).
CommandReply get_run_state(Context& ctx) {
  hotkey::RunState state = hotkey::read_run_state(hotkey_context(ctx));
  framework::Json answer = state.to_json();
  std::optional<std::string> replayed;
  if (state.replay_run_id) replayed = ctx.shell.replay_session(*state.replay_run_id);
  answer["replaySessionId"] = replayed ? framework::Json(*replayed) : framework::Json();
  return ok_json(answer);
}

}  // namespace

void add_recording_commands(CommandTable& t) {
  const std::vector<Needs> recorder{Needs::RecorderManager};
  const std::vector<Needs> click_recorder{Needs::ClickController, Needs::RecorderManager};

  // Recording and replay.
  t.add(command("start_recording", Mode::Sync, kMainWindow, click_recorder, start_recording,
                opt_arg<StartRecordingOptions>("options")));
  t.add(command("stop_recording", Mode::Sync, kMainWindow, recorder, stop_recording,
                opt_arg<std::string>("source")));
  t.add(command(
      "push_recording_event", Mode::Sync, kMainWindow, recorder,
      [](Context& ctx, RecordedEvent event) {
        return from_void(ctx.shell.recorder()->push_event(ctx.app, std::move(event)));
      },
      arg<RecordedEvent>("event")));
  t.add(command("start_recording_replay", Mode::Sync, kMainWindow, click_recorder, start_replay,
                arg<RecordingReplayRequest>("request")));
  t.add(command(
      "stop_recording_replay", Mode::Sync, kMainWindow, recorder,
      [](Context& ctx, std::optional<std::string>) {
        return from_void(ctx.shell.recorder()->stop_replay());
      },
      opt_arg<std::string>("source")));
  t.add(command(
      "diagnose_keyboard_hook", Mode::Async, kMainWindow, recorder,
      [](Context&, std::optional<std::uint64_t> duration_ms) {
        auto diagnosis = recording::diagnose_keyboard_hook(duration_ms);
        if (!diagnosis) return err_text(diagnosis.error());
        return ok_record(*diagnosis);
      },
      opt_arg<std::uint64_t>("durationMs")));

  t.add(command("get_run_state", Mode::Sync, kMainWindow, click_recorder, get_run_state));

  // The kept recordings on disk (recording/store.h). Loading answers what the store holds;
  // saving writes the page's whole collection, away from the main loop, and fails with
  // "RECORDINGS_DISK_FULL: ..." or "RECORDINGS_SAVE_FAILED: ..." when the disk refuses it.
  t.add(command("load_recordings", Mode::Sync, kMainWindow, {}, [](Context& ctx) {
    auto* store = ctx.shell.recording_store();
    if (!store) return ok_json({{"sessions", nullptr}, {"orderSeq", nullptr}, {"saved", false}});
    return ok_json(framework::Json(store->snapshot()));
  }));
  t.add(command(
      "save_recordings", Mode::OffMain, kMainWindow, {},
      [](Context& ctx, recording::Json sessions, std::optional<double> order_seq) {
        auto* store = ctx.shell.recording_store();
        if (!store) return err_text("RECORDINGS_SAVE_FAILED: no data folder");
        if (!sessions.is_object()) return err_text("invalid args `sessions`: not an object");
        auto saved = store->save(std::move(sessions),
                                 order_seq ? recording::Json(*order_seq) : recording::Json());
        if (!saved) return err_text(saved.error().text());
        return ok_null();
      },
      arg<recording::Json>("sessions"), opt_arg<double>("orderSeq")));

  // Find-and-click tasks.
  t.add(command(
      "run_runtime_task", Mode::Async, kMainWindow, click_recorder,
      [](Context& ctx, std::string task_input) {
        Shell& shell = ctx.shell;
        click_controller::ClickController click = *shell.click();
        runtime::LaunchOptions options;
        options.activate_overlay = [&shell](framework::AppHandle&) {
          activate_fx_overlay_for_runtime(shell);
        };
        options.run.platform = shell.platform_shared();
        auto started = runtime::run_runtime_task(
            ctx.app, [click] { return click.config(); }, *shell.recorder(), task_input,
            std::move(options));
        return from_void(started);
      },
      arg<std::string>("taskInput")));
  t.add(command(
      "stop_runtime_task", Mode::Async, kPages, {},
      [](Context&, std::optional<std::string> source) {
        runtime::stop_runtime_task(source ? std::optional<std::string_view>(*source)
                                          : std::nullopt);
        return ok_null();
      },
      opt_arg<std::string>("source")));

  // Hotkeys.
  t.add(command(
      "set_hotkey_capture_mode", Mode::Sync, kMainWindow, click_recorder,
      [](Context& ctx, bool enabled) {
        ctx.shell.hotkey_service().set_hotkey_capture_mode(hotkey_context(ctx), enabled);
        return ok_null();
      },
      arg<bool>("enabled")));
  t.add(command("take_hotkey_register_failures", Mode::Sync, kMainWindow, {}, [](Context& ctx) {
    framework::Json list = framework::Json::array();
    for (const auto& failure : ctx.shell.hotkey_service().take_hotkey_register_failures()) {
      list.push_back(failure.to_json());
    }
    return ok_json(list);
  }));
}

}  // namespace shell
