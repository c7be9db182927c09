#include "main/commands.h"

#include "click_engine/click_engine.h"
#include "config/app_config.h"
#include "config/targets.h"
#include "main/main_window.h"
#include "main/overlay.h"
#include "main/startup.h"
#include "safety/stop_reason.h"
#include "strategy/strategy.h"

namespace shell {

namespace {

CommandReply from_result(const framework::Result<void>& result) {
  return result ? ok_null() : err_text(result.error());
}

// {"status": "Idle" | "Running" | "Stopped" | "Error", "reason": text or null}
framework::Json status_response(click_controller::ClickController& click) {
  framework::Json out = framework::Json::object();
  out["status"] = std::string(click_engine::name(click.status()));
  auto reason = click.stop_reason();
  out["reason"] =
      reason ? framework::Json(std::string(safety::text(*reason))) : framework::Json(nullptr);
  return out;
}

}  // namespace

CommandTable application_commands() {
  using pavro::config::CaptureRect;
  CommandTable t;

  // Settings and click runs.
  t.add(command("get_config", Mode::Sync, kPages, {Needs::ClickController},
                [](Context& ctx) { return ok_record(ctx.shell.click()->config()); }));
  t.add(command("get_status", Mode::Sync, kPages, {Needs::ClickController},
                [](Context& ctx) { return ok_json(status_response(*ctx.shell.click())); }));
  t.add(command("list_strategies", Mode::Sync, kMainWindow, {},
                [](Context&) { return ok_record(strategy::list_strategies()); }));
  t.add(command(
      "set_auto_update_enabled", Mode::Sync, kMainWindow, {Needs::UpdaterState},
      [](Context& ctx, bool enabled) {
        ctx.shell.updater()->auto_update_enabled.store(enabled);
        return ok_null();
      },
      arg<bool>("enabled")));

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

  // System.
  t.add(command("get_platform", Mode::Sync, kPages, {},
                [](Context&) { return ok_json(std::string(kPlatformName)); }));
  return t;
}

}  // namespace shell
