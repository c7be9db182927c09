// The update commands: the updater does the work; these rows give it the application and
// what it must know of other work, and answer its errors as {"error_code": code}.
#include <string>

#include "runtime/flags.h"
#include "shell/commands.h"
#include "updater/commands.h"
#include "updater/endpoints.h"

namespace shell {

namespace {

updater::UpdaterHost host_for(Context& ctx) {
  std::shared_ptr<framework::AppHandle> app = ctx.shell.app_shared();
  return updater::UpdaterHost{ctx.app, ctx.shell.platform().tools(),
                              [app](int code) { app->exit(code); }};
}

CommandReply updater_error(const updater::UpdaterError& error) {
  return err_code(error.error_code);
}

CommandReply from_update(const std::expected<void, updater::UpdaterError>& done) {
  return done ? ok_null() : updater_error(done.error());
}

}  // namespace

void add_updater_commands(CommandTable& t) {
  const std::vector<Needs> state{Needs::UpdaterState};

  // Whether this build has a release endpoint; without one the page makes no update check.
  t.add(command("updater_configured", Mode::Sync, kMainWindow, {}, [](Context&) {
    return ok_json(framework::Json(!updater::release_api_base().empty()));
  }));

  t.add(command("check_update", Mode::Async, kMainWindow, state, [](Context& ctx) {
    auto host = host_for(ctx);
    auto result = updater::check_update(host, *ctx.shell.updater());
    if (!result) return updater_error(result.error());
    framework::Json out = framework::Json::object();
    out["available"] = result->available;
    out["version"] = result->version ? framework::Json(*result->version) : framework::Json();
    out["notes"] = result->notes ? framework::Json(*result->notes) : framework::Json();
    return ok_json(out);
  }));
  t.add(command("download_update", Mode::Async, kMainWindow, state, [](Context& ctx) {
    auto host = host_for(ctx);
    return from_update(updater::download_update(host, *ctx.shell.updater()));
  }));
  t.add(command(
      "download_and_install", Mode::Async, kMainWindow,
      {Needs::UpdaterState, Needs::ClickController, Needs::RecorderManager}, [](Context& ctx) {
        auto host = host_for(ctx);
        click_controller::ClickController click = *ctx.shell.click();
        recording::RecorderManager recorder = *ctx.shell.recorder();
        updater::WorkFacts facts{
            [] { return runtime::RUNTIME_RUNNING.load(); },
            [click] { return click.status() == click_engine::ClickStatus::Running; },
            [recorder] { return recorder.is_busy(); }};
        return from_update(updater::download_and_install(host, *ctx.shell.updater(), facts));
      }));
  // The release endpoints are the back end's to choose: no page may redirect the updater.
  t.add(command(
      "set_updater_endpoints", Mode::Sync, kBackendOnly, state,
      [](Context& ctx, std::optional<std::string> endpoints) {
        updater::set_updater_endpoints(*ctx.shell.updater(), endpoints);
        return ok_null();
      },
      opt_arg<std::string>("endpoints")));
  t.add(command(
      "set_auto_update_enabled", Mode::Sync, kMainWindow, state,
      [](Context& ctx, bool enabled) {
        updater::set_auto_update_enabled(*ctx.shell.updater(), enabled);
        return ok_null();
      },
      arg<bool>("enabled")));
}

}  // namespace shell
