// Settings and click-run commands: every change of the settings goes through the click
// controller, which checks and saves it; these rows choose what to change, gate the start
// of a run and shape the answers.
#include <string>

#include "click_engine/click_engine.h"
#include "config/app_config.h"
#include "config/targets.h"
#include "hotkey/service.h"
#include "intent/intent.h"
#include "logger/dispatch.h"
#include "picker/pick_commands.h"
#include "picker/window_lookup.h"
#include "platform/permissions.h"
#include "safety/stop_reason.h"
#include "screen/displays.h"
#include "shell/commands.h"
#include "shell/menus.h"
#include "shell/overlay.h"
#include "strategy/strategy.h"
#include "target/target.h"

namespace shell {

namespace {

namespace cfg = pavro::config;
using click_controller::ClickController;

// A record as a JSON value that keeps its declared member order.
template <class T>
framework::Json as_json(const T& record) {
  return framework::Json::parse(pavro::json::to_text(record));
}

// {"status": "Idle" | "Running" | "Stopped" | "Error", "reason": text or null}, the reason
// read after the operation that answered `status`.
CommandReply status_response(ClickController& click, click_engine::ClickStatus status) {
  framework::Json out = framework::Json::object();
  out["status"] = std::string(click_engine::name(status));
  auto reason = click.stop_reason();
  out["reason"] =
      reason ? framework::Json(std::string(safety::text(*reason))) : framework::Json(nullptr);
  return ok_json(out);
}

CommandReply status_or_error(ClickController& click,
                             const std::expected<click_engine::ClickStatus, std::string>& status) {
  if (!status) return err_text(status.error());
  return status_response(click, *status);
}

bool same_hotkeys(const cfg::HotkeyConfig& a, const cfg::HotkeyConfig& b) {
  return a.start_stop == b.start_stop && a.panic_stop == b.panic_stop &&
         a.record_new == b.record_new && a.toggle_window == b.toggle_window;
}

hotkey::HotkeyContext hotkey_context(Context& ctx) {
  return {ctx.shell.app_shared(), *ctx.shell.click(), *ctx.shell.recorder()};
}

CommandReply set_config(Context& ctx, std::optional<cfg::PartialBehaviorConfig> behavior,
                        std::optional<cfg::PartialPreferenceConfig> preference) {
  ClickController& click = *ctx.shell.click();
  const cfg::AppConfig before = click.config();

  // A refused change leaves everything as it was. A valid one the settings file cannot take
  // (a read-only or full disk) is in effect for this run: it is bound and shown like a saved
  // one, and the page is told it was not saved.
  std::optional<cfg::AppConfig> unsaved;
  auto merged = click.update_config(behavior, preference, &unsaved);
  std::optional<std::string> save_error;
  if (!merged) {
    if (!unsaved) return err_text(merged.error());
    save_error = merged.error();
    merged = std::move(*unsaved);
  }

  if (!same_hotkeys(before.preference.hotkeys, merged->preference.hotkeys)) {
    auto rebound =
        ctx.shell.hotkey_service().rebind_hotkeys(hotkey_context(ctx), before.preference.hotkeys);
    if (!rebound) {
      // Only the hotkeys go back; the rest of the change stays applied and saved.
      const cfg::HotkeyConfig& old = before.preference.hotkeys;
      cfg::PartialPreferenceConfig restore;
      restore.hotkeys = cfg::PartialHotkeyConfig{old.start_stop, old.panic_stop, old.record_new,
                                                 old.toggle_window};
      (void)click.update_config(std::nullopt, restore);
      return err_text(rebound.error());
    }
  }

  if (merged->preference.language != before.preference.language) {
    // The settings are saved and the hotkeys bound: a menu that keeps its old language is
    // not worth failing the change for.
    if (auto refreshed = refresh_native_language(ctx.shell, merged->preference.language);
        !refreshed) {
      ctx.shell.console().print_err("[Backend] failed to refresh the native menus: " +
                                    refreshed.error());
      logger::log_event(logger::Level::Warn, "pavro::commands", "native menu refresh failed",
                        {logger::Field("event", "menu_language_refresh_failed"),
                         logger::Field("error", refreshed.error())});
    }
  }

  (void)ctx.app.emit("config-updated", as_json(*merged));
  if (save_error) return err_text(*save_error);
  return ok_record(*merged);
}

// Steps shared by both starts: the overlay for click ripples, then the refusals.
std::optional<CommandReply> start_refusal(Context& ctx) {
  activate_fx_overlay_for_runtime(ctx.shell);
  if (!ctx.shell.platform().permissions().check(platform::Permission::accessibility)) {
    return err_text("ACCESSIBILITY_PERMISSION_DENIED");
  }
  if (ctx.shell.recorder()->is_busy()) return err_text("recording_active");
  return std::nullopt;
}

CommandReply start_click(Context& ctx, click_controller::RunOverrides overrides) {
  if (auto refused = start_refusal(ctx)) return *refused;
  ClickController& click = *ctx.shell.click();
  return status_or_error(click, click.start(overrides));
}

CommandReply current_intent(Context& ctx) {
  cfg::AppConfig config = ctx.shell.click()->config();
  return ok_record(intent::current_intent(config.behavior.intent_id, config.preference.language));
}

CommandReply set_current_intent(Context& ctx, const std::string& id) {
  ClickController& click = *ctx.shell.click();
  const cfg::LanguagePref language = click.config().preference.language;
  auto resolved = intent::resolve_intent(id, language);
  if (!resolved) return err_text("intent not found: " + id);

  cfg::PartialBehaviorConfig update;
  update.interval_ms = intent::strategy_interval_hint(resolved->strategy);
  update.strategy = cfg::PartialStrategyConfig{resolved->strategy.id, resolved->strategy.params};
  update.intent_id = std::optional<std::string>(id);
  if (auto merged = click.update_config(update, std::nullopt); !merged) {
    return err_text(merged.error());
  }
  return ok_record(intent::CurrentIntent{id, resolved->summary});
}

CommandReply get_target_spec(Context& ctx) {
  cfg::AppConfig config = ctx.shell.click()->config();
  const auto& mode = config.behavior.mode_state;
  if (mode && mode->static_lock && mode->static_lock->target) {
    return ok_record(*mode->static_lock->target);
  }
  return ok_record(cfg::TargetSpec{});
}

CommandReply set_target_spec(Context& ctx, cfg::TargetSpec spec,
                             std::optional<cfg::TargetMeta> meta) {
  cfg::PartialBehaviorConfig update;
  update.mode_state =
      cfg::ModeState{std::nullopt, cfg::ModeStateStaticLock{std::move(spec)}, std::nullopt};
  update.target_meta = std::move(meta);  // absent: the stored one is removed
  if (auto merged = ctx.shell.click()->update_config(update, std::nullopt); !merged) {
    return err_text(merged.error());
  }
  return ok_null();
}

}  // namespace

void add_settings_commands(CommandTable& t) {
  using cfg::PartialBehaviorConfig;
  using cfg::PartialPreferenceConfig;
  const std::vector<Needs> click{Needs::ClickController};
  const std::vector<Needs> click_recorder{Needs::ClickController, Needs::RecorderManager};

  // Settings.
  t.add(command("get_config", Mode::Sync, kPages, click,
                [](Context& ctx) { return ok_record(ctx.shell.click()->config()); }));
  t.add(command("set_config", Mode::Sync, kMainWindow, click_recorder, set_config,
                opt_arg<PartialBehaviorConfig>("behavior"),
                opt_arg<PartialPreferenceConfig>("preference")));

  // Click runs.
  t.add(command("get_status", Mode::Sync, kPages, click, [](Context& ctx) {
    ClickController& c = *ctx.shell.click();
    return status_response(c, c.status());
  }));
  t.add(command("start_click", Mode::Sync, kMainWindow, click_recorder,
                [](Context& ctx) { return start_click(ctx, {}); }));
  // The start/stop hotkey's run: no time limit for this run, the stored limit kept for
  // later ones.
  t.add(command("start_click_unlimited", Mode::Sync, kMainWindow, click_recorder,
                [](Context& ctx) { return start_click(ctx, {.unlimited = true}); }));
  t.add(command(
      "stop_click", Mode::Sync, kPages, click,
      [](Context& ctx, std::optional<std::string> source) {
        ctx.shell.console().print_err(
            "[Backend] stop_click requested (source=" + source.value_or("unknown") + ")");
        ClickController& c = *ctx.shell.click();
        return status_or_error(c, c.stop(std::nullopt));
      },
      opt_arg<std::string>("source")));
  t.add(command("stop_panic", Mode::Sync, kPages, click, [](Context& ctx) {
    ClickController& c = *ctx.shell.click();
    return status_or_error(c, c.stop(safety::SafetyStopReason::PanicTriggered));
  }));

  // Intents.
  t.add(command("list_intents", Mode::Sync, kMainWindow, click, [](Context& ctx) {
    return ok_record(intent::template_metas(ctx.shell.click()->config().preference.language));
  }));
  t.add(command("get_current_intent", Mode::Sync, kMainWindow, click, current_intent));
  t.add(command("get_intent_summary", Mode::Sync, kMainWindow, click, current_intent));
  t.add(command("set_current_intent", Mode::Sync, kMainWindow, click, set_current_intent,
                arg<std::string>("intentId")));

  // Click target and strategy.
  t.add(command("get_target_spec", Mode::Sync, kMainWindow, click, get_target_spec));
  t.add(command("set_target_spec", Mode::Sync, kMainWindow, click, set_target_spec,
                arg<cfg::TargetSpec>("spec"), opt_arg<cfg::TargetMeta>("meta")));
  t.add(command("get_strategy", Mode::Sync, kMainWindow, click,
                [](Context& ctx) { return ok_record(ctx.shell.click()->strategy_config()); }));
  t.add(command(
      "set_strategy", Mode::Sync, kMainWindow, click,
      [](Context& ctx, cfg::StrategyConfig strategy) {
        auto stored = ctx.shell.click()->update_strategy(
            cfg::PartialStrategyConfig{std::move(strategy.id), std::move(strategy.params)});
        if (!stored) return err_text(stored.error());
        return ok_record(*stored);
      },
      arg<cfg::StrategyConfig>("strategy")));
  t.add(command("list_strategies", Mode::Sync, kMainWindow, {},
                [](Context&) { return ok_record(strategy::list_strategies()); }));

  // Screens, windows and target picking.
  t.add(command("list_screens", Mode::Sync, kMainWindow, {}, [](Context& ctx) {
    return ok_record(screen::list_screens(ctx.shell.platform()));
  }));
  t.add(command(
      "get_window_guard_for_point", Mode::Sync, kMainWindow, {},
      [](Context& ctx, std::int32_t x, std::int32_t y) {
        return ok_json(target::window_guard_answer(
            picker::window_guard_from_point(ctx.shell.platform(), x, y)));
      },
      arg<std::int32_t>("x"), arg<std::int32_t>("y")));
  t.add(command(
      "pick_target_once", Mode::Async, kMainWindow, {},
      [](Context&, std::optional<bool> window_anchored, std::optional<bool> capture_snapshot) {
        auto picked = picker::pick_target_once(window_anchored, capture_snapshot);
        if (!picked) return err_text(picked.error());
        return ok_json(framework::Json::parse(picked->dump()));
      },
      opt_arg<bool>("windowAnchored"), opt_arg<bool>("captureSnapshot")));
  t.add(command("cancel_pick_target", Mode::Async, kMainWindow, {}, [](Context&) {
    return ok_json(framework::Json::parse(picker::cancel_pick_target().dump()));
  }));
}

}  // namespace shell
