#include "click_controller/click_controller.h"

#include <cstdio>
#include <system_error>

#include "click_controller/inner.h"
#include "config/config_file.h"
#include "json/json.h"
#include "logger/events.h"
#include "screen/displays.h"

namespace click_controller {

namespace cfg = pavro::config;

// ---------------------------------------------------------------------------------------
// Small helpers

void say(std::string_view line) {
  std::string s(line);
  s += '\n';
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

void complain(std::string_view line) {
  std::string s(line);
  s += '\n';
  std::fputs(s.c_str(), stderr);
}

std::string_view guard_error_text(window_guard::WindowGuardError e) {
  switch (e) {
    case window_guard::WindowGuardError::NotFound:
      return "window guard: target window not found";
    case window_guard::WindowGuardError::NotForeground:
      return "window guard: target window not foreground";
    case window_guard::WindowGuardError::ActivateFailed:
      return "window guard: failed to activate window";
    case window_guard::WindowGuardError::Unsupported:
      return "window guard: unsupported on this platform";
  }
  return "window guard: target window not found";
}

SafetyStopReason guard_error_reason(window_guard::WindowGuardError e) {
  switch (e) {
    case window_guard::WindowGuardError::NotFound:
      return SafetyStopReason::WindowClosed;
    case window_guard::WindowGuardError::NotForeground:
      return SafetyStopReason::WindowNotForeground;
    case window_guard::WindowGuardError::ActivateFailed:
      return SafetyStopReason::WindowActivateFailed;
    case window_guard::WindowGuardError::Unsupported:
      return SafetyStopReason::WindowNotFound;
  }
  return SafetyStopReason::WindowClosed;
}

const cfg::WindowGuardSpec* target_window(const cfg::TargetSpec& target) {
  if (const auto* sp = std::get_if<cfg::ScreenPoint>(&target))
    return sp->window ? &*sp->window : nullptr;
  if (const auto* wr = std::get_if<cfg::WindowRelative>(&target)) return &wr->window;
  return nullptr;
}

std::string guard_json(const cfg::WindowGuardSpec& spec) { return pavro::json::to_text(spec); }

namespace {

// The static-lock target of the settings: None when any level is missing.
cfg::TargetSpec static_lock_target(const AppConfig& c) {
  const auto& mode = c.behavior.mode_state;
  if (!mode || !mode->static_lock || !mode->static_lock->target)
    return cfg::TargetSpec{cfg::TargetNone{}};
  return *mode->static_lock->target;
}

cfg::WindowGuardSpec* live_target_window(AppConfig& c) {
  auto& mode = c.behavior.mode_state;
  if (!mode || !mode->static_lock || !mode->static_lock->target) return nullptr;
  cfg::TargetSpec& t = *mode->static_lock->target;
  if (auto* sp = std::get_if<cfg::ScreenPoint>(&t)) return sp->window ? &*sp->window : nullptr;
  if (auto* wr = std::get_if<cfg::WindowRelative>(&t)) return &wr->window;
  return nullptr;
}

std::string some_or_none(const std::optional<std::uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}
std::string some_or_none(const std::optional<std::uint32_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

std::string_view button_text(ClickButton b) {
  switch (b) {
    case ClickButton::Left:
      return "left";
    case ClickButton::Right:
      return "right";
    case ClickButton::Middle:
      return "middle";
  }
  return "left";
}

ClickButton to_click_button(cfg::ClickButtonPref p) {
  switch (p) {
    case cfg::ClickButtonPref::Left:
      return ClickButton::Left;
    case cfg::ClickButtonPref::Right:
      return ClickButton::Right;
    case cfg::ClickButtonPref::Middle:
      return ClickButton::Middle;
  }
  return ClickButton::Left;
}

// The settings snapshot of one run.
struct LoopConfig {
  std::optional<std::uint64_t> max_duration_ms;
  StrategyConfig strategy;
  std::optional<std::string> intent_id;
  std::optional<cfg::TargetMeta> target_meta;
  cfg::TargetSpec target;
  std::uint64_t interval_ms = 0;
  ClickPoint point;
  ClickButton button = ClickButton::Left;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and accessors

ClickController::ClickController(std::filesystem::path config_path, AppConfig config,
                                 Environment env)
    : inner_(std::make_shared<Inner>()) {
  Inner& in = *inner_;
  in.platform = env.platform ? std::move(env.platform) : platform::current_shared();
  in.adapter = env.adapter ? std::move(env.adapter)
                           : std::make_shared<click_engine::PlatformClickAdapter>(in.platform);
  in.guard = env.guard ? std::move(env.guard)
                       : std::make_shared<window_guard::SystemWindowGuard>(in.platform);
  in.config_path = std::move(config_path);
  in.live_config = std::move(config);

  const AppConfig snapshot = this->config();
  const cfg::TargetSpec target = static_lock_target(snapshot);
  say("[ClickController] ===== 启动时配置检查 =====");
  say("[ClickController] static_lock_target: " + cfg::debug_text(target));
  if (const cfg::WindowGuardSpec* w = target_window(target)) {
    say("[ClickController] 窗口信息: exe='" + w->exe + "'");
    say("[ClickController] 缓存信息: cache_hwnd=" + some_or_none(w->cache_hwnd) +
        ", cache_pid=" + some_or_none(w->cache_pid));
    say(w->cache_hwnd ? "[ClickController] ✅ 发现缓存，将优先使用"
                      : "[ClickController] ⚠️ 没有缓存，将进行全量查找");
  }
  say("[ClickController] =========================");
  if (auto saved = cfg::save_config(in.config_path, snapshot); !saved)
    complain("保存初始配置失败: " + saved.error());
}

ClickController::Inner::~Inner() {
  // The last handle is gone while a run may still be going: end it. No thread of a run holds
  // a handle, so this never runs on one of them.
  {
    std::lock_guard lock(loop_mu);
    loop_handle.reset();  // asks the run's threads to stop and joins them
  }
  stopper.shutdown();
}

void ClickController::attach_app_handle(std::shared_ptr<framework::AppHandle> app) {
  std::lock_guard lock(inner_->app_mu);
  inner_->app_handle = std::move(app);
}

AppConfig ClickController::config() const {
  std::lock_guard lock(inner_->config_mu);
  return inner_->live_config;
}

std::expected<ConfigLock, std::string> ClickController::lock_config() const {
  return ConfigLock(std::unique_lock(inner_->config_mu), inner_->live_config);
}

std::uint64_t ClickController::current_run_id() const { return inner_->current_run_id.load(); }

ClickStatus ClickController::status() const {
  std::lock_guard lock(inner_->loop_mu);
  if (!inner_->loop_handle) return ClickStatus::Idle;
  const std::uint8_t v = inner_->loop_handle->shared->status.load();
  return v <= 3 ? static_cast<ClickStatus>(v) : ClickStatus::Idle;
}

bool ClickController::is_run_active(std::uint64_t run_id) const {
  if (run_id != inner_->run_counter.load()) return false;
  std::lock_guard lock(inner_->loop_mu);
  return inner_->loop_handle && inner_->loop_handle->run_id == run_id;
}

std::optional<std::uint64_t> ClickController::Inner::elapsed_since_start() const {
  std::lock_guard lock(started_mu);
  if (!started_at) return std::nullopt;
  return platform::whole_millis(platform->clock().now() - *started_at);
}

std::optional<std::uint64_t> ClickController::elapsed_since_start() const {
  return inner_->elapsed_since_start();
}

std::optional<SafetyStopReason> ClickController::stop_reason() const {
  std::lock_guard lock(inner_->reason_mu);
  return inner_->recorded_reason;
}

void ClickController::Inner::record_reason_if_higher(SafetyStopReason reason) {
  std::lock_guard lock(reason_mu);
  if (!safety::replaces(recorded_reason, reason)) return;
  recorded_reason = reason;
  say("Stop reason: " + std::string(safety::name(reason)));
}

void ClickController::record_reason_if_higher(SafetyStopReason reason) {
  inner_->record_reason_if_higher(reason);
}

// ---------------------------------------------------------------------------------------
// start

std::expected<ClickStatus, std::string> ClickController::start(const RunOverrides& overrides) {
  Inner& in = *inner_;
  platform::Platform& plat = *in.platform;

  // 1-3: the snapshot and the point, before anything else is decided.
  const AppConfig snapshot = config();
  const cfg::BehaviorConfig& b = snapshot.behavior;
  LoopConfig run;
  run.max_duration_ms = overrides.unlimited ? std::nullopt : b.max_duration_ms;
  run.strategy = b.strategy;
  run.intent_id = b.intent_id;
  run.target_meta = b.target_meta;
  run.target = static_lock_target(snapshot);
  run.interval_ms = b.interval_ms;
  run.button = to_click_button(b.click_button);
  if (run.target.is_none()) {
    run.point = pointer_point(plat.events().pointer_location(), ClickPoint{0, 0});
  } else if (const auto* sp = std::get_if<cfg::ScreenPoint>(&run.target)) {
    const bool logical = b.target_meta && b.target_meta->device &&
                         b.target_meta->coord_space == cfg::CoordSpace::Logical;
    run.point = logical
                    ? resolve_screen_point(sp->x, sp->y, b.target_meta, screen::list_screens(plat))
                    : ClickPoint{sp->x, sp->y};
  }

  std::unique_lock lock(in.loop_mu);
  if (in.loop_handle) return ClickStatus::Running;

  auto runner = strategy::build_runner(run.strategy);
  if (!runner) {
    const std::string text = runner.error().text();
    logger::log_error_event("strategy", text, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt);
    return std::unexpected("invalid strategy: " + text);
  }

  std::optional<cfg::WindowGuardSpec> window;
  if (const cfg::WindowGuardSpec* w = target_window(run.target)) window = *w;
  std::optional<std::int32_t> client_w, client_h;
  if (window) {
    const std::string json = guard_json(*window);
    const auto fail = [&](std::string_view text) -> std::unexpected<std::string> {
      logger::log_window_guard_error(text, std::nullopt, json);
      return std::unexpected(std::string(text));
    };
    auto started = in.guard->validate_for_start(*window);
    if (!started) return fail(guard_error_text(started.error()));
    say("[ClickController] 窗口验证成功，更新缓存: hwnd=" + std::to_string(started->hwnd) +
        ", pid=" + std::to_string(started->pid));
    {
      auto live = lock_config();
      if (!live) return std::unexpected(live.error());
      if (cfg::WindowGuardSpec* lw = live_target_window(**live)) {
        lw->cache_hwnd = started->hwnd;
        lw->cache_pid = started->pid;
      }
    }
    if (auto saved = cfg::save_config(in.config_path, config()); saved) {
      say("[ClickController] 窗口缓存已保存到配置文件");
    } else {
      complain("保存窗口缓存失败: " + saved.error());
    }
    if (const auto* wr = std::get_if<cfg::WindowRelative>(&run.target)) {
      auto placed = place_window_point(plat, *window, wr->rel_x, wr->rel_y);
      if (!placed)
        return fail(placed.error().guard ? guard_error_text(*placed.error().guard)
                                         : kOutsideWindowText);
      run.point = placed->point;
      // The visible part of the window does not hold the point: it is off every display.
      if (!screen::point_on_display(plat, run.point.x, run.point.y))
        return fail(kOutsideWindowText);
      const window_guard::WindowRect& rect = placed->rect;
      client_w = static_cast<std::int32_t>(std::int64_t{rect.right} - rect.left);
      client_h = static_cast<std::int32_t>(std::int64_t{rect.bottom} - rect.top);
    }
  }

  // A fixed point off every display would be pinned to an edge or wrapped onto another place
  // by the system; the run is refused with the click library's own refusal.
  if (std::get_if<cfg::ScreenPoint>(&run.target) != nullptr &&
      !screen::point_on_display(plat, run.point.x, run.point.y)) {
    const std::string text =
        click_engine::ClickError::invalid_params(screen::off_display_text(run.point.x, run.point.y))
            .text();
    logger::log_error_event("click_adapter", text, std::nullopt, std::nullopt, std::nullopt,
                            run.point.x, run.point.y);
    return std::unexpected(text);
  }

  {
    std::lock_guard reason_lock(in.reason_mu);
    in.recorded_reason.reset();
  }
  const std::uint64_t run_id = in.run_counter.fetch_add(1) + 1;
  in.current_run_id.store(run_id);

  auto shared = std::make_shared<RunShared>();
  // Running from the start on, not only once the new thread gets to run: a check right
  // after the start (a recording refused while clicking) must see the run.
  shared->status.store(static_cast<std::uint8_t>(ClickStatus::Running));
  std::shared_ptr<framework::AppHandle> app;
  {
    std::lock_guard app_lock(in.app_mu);
    app = in.app_handle;
  }
  LoopParams params{
      .max_duration_ms = run.max_duration_ms,
      .runner = *runner,
      .window = window,
      .app = std::move(app),
      .target = run.target,
      .shared = shared,
      .stopper = &in.stopper,
      .adapter = in.adapter,
      .guard = in.guard,
      .platform = in.platform,
      .run_id = run_id,
      .point = run.point,
      .button = run.button,
  };
  std::jthread thread;
  try {
    thread = std::jthread(run_click_loop, std::move(params));
  } catch (const std::system_error& e) {
    return std::unexpected("failed to spawn click thread: " + e.code().message());
  }
  {
    std::lock_guard started_lock(in.started_mu);
    in.started_at = plat.clock().now();
  }
  in.loop_handle = ClickLoopHandle{run_id, shared, std::move(thread), {}};
  lock.unlock();

  if (run.max_duration_ms) spawn_watchdog(run_id, *run.max_duration_ms);

  const auto* sp = std::get_if<cfg::ScreenPoint>(&run.target);
  const auto* wr = std::get_if<cfg::WindowRelative>(&run.target);
  const std::optional<std::string> window_json =
      window ? std::optional(guard_json(*window)) : std::nullopt;
  logger::ClickStart start_log{
      .run_id = run_id,
      .interval_ms = run.interval_ms,
      .min_interval_ms = strategy::MIN_INTERVAL_MS,
      .max_duration_ms = run.max_duration_ms,
      .button = button_text(run.button),
      .target_type = sp   ? "screen_point"
                     : wr ? "window_relative"
                          : "none",
      .target_x = sp   ? std::optional(sp->x)
                  : wr ? std::optional(wr->rel_x)
                       : std::nullopt,
      .target_y = sp   ? std::optional(sp->y)
                  : wr ? std::optional(wr->rel_y)
                       : std::nullopt,
      .target_screen_x = wr ? std::optional(run.point.x) : std::nullopt,
      .target_screen_y = wr ? std::optional(run.point.y) : std::nullopt,
      .target_hwnd = window ? window->hwnd : std::nullopt,
      .target_client_w = client_w,
      .target_client_h = client_h,
      .target_screen_device = run.target_meta && run.target_meta->device
                                  ? std::optional<std::string_view>(*run.target_meta->device)
                                  : std::nullopt,
      .target_scale_factor = run.target_meta ? run.target_meta->scale_factor : std::nullopt,
      .window_guard_json =
          window_json ? std::optional<std::string_view>(*window_json) : std::nullopt,
      .intent_id = run.intent_id ? std::optional<std::string_view>(*run.intent_id) : std::nullopt,
      .strategy_name = run.strategy.id,
      .strategy_params = run.strategy.params,
  };
  logger::log_click_start(start_log);
  return ClickStatus::Running;
}

// ---------------------------------------------------------------------------------------
// stop

std::expected<ClickStatus, std::string> ClickController::stop(
    std::optional<SafetyStopReason> reason) {
  std::lock_guard lock(inner_->loop_mu);
  return inner_->stop_locked(reason);
}

std::expected<ClickStatus, std::string> ClickController::Inner::stop_locked(
    std::optional<SafetyStopReason> reason) {
  if (!loop_handle) {
    if (reason) record_reason_if_higher(*reason);
    return ClickStatus::Stopped;
  }
  ClickLoopHandle run = std::move(*loop_handle);
  loop_handle.reset();

  // Wakes the loop's wait and the watchdog's at once, then waits for both to end.
  run.thread.request_stop();
  run.watchdog.request_stop();
  if (run.thread.joinable()) {
    // The loop asks the stopper instead of stopping itself, so the first branch is a guard.
    if (run.thread.get_id() == std::this_thread::get_id())
      retired_loop = std::move(run.thread);
    else
      run.thread.join();
  }
  if (run.watchdog.joinable()) run.watchdog.join();
  if (run.shared->panicked.load())
    return std::unexpected(std::string("failed to stop click loop: click loop thread panicked"));
  run.shared->status.exchange(static_cast<std::uint8_t>(ClickStatus::Stopped));

  const std::uint64_t id = current_run_id.load();
  const auto elapsed = elapsed_since_start();
  if (reason) record_reason_if_higher(*reason);
  std::optional<SafetyStopReason> final_reason;
  {
    std::lock_guard reason_lock(reason_mu);
    final_reason = recorded_reason;
  }
  if (!final_reason) final_reason = reason;
  logger::log_click_stop(id ? std::optional(id) : std::nullopt,
                         safety::text_or_user_stop(final_reason), elapsed);
  current_run_id.store(0);
  {
    std::lock_guard started_lock(started_mu);
    started_at.reset();
  }
  return ClickStatus::Stopped;
}

}  // namespace click_controller
