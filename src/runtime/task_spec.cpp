#include "runtime/task_spec.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace runtime {

namespace {

using pavro::config::TemplateSet;
using pavro::config::TemplateVariant;

std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = base::trim_unicode_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

RuntimeTaskSpec build_runtime_task_spec(const pavro::config::AppConfig& config,
                                        std::string session_id, std::uint64_t run_id) {
  const auto& b = config.behavior;

  std::optional<std::string> set_id;
  std::optional<std::string> active_ref;
  if (b.mode_state && b.mode_state->dynamic_track) {
    set_id = trimmed(b.mode_state->dynamic_track->template_set_id);
    active_ref = trimmed(b.mode_state->dynamic_track->active_template_ref);
  }

  std::optional<std::string> template_set_id;
  std::vector<TemplateVariant> variants;
  std::optional<pavro::config::WindowGuardSpec> window_target;
  const TemplateVariant* matched = nullptr;

  if (active_ref) {
    if (!set_id) {
      for (const TemplateSet& set : b.template_sets) {
        for (const TemplateVariant& v : set.variants) {
          if (v.template_ref == *active_ref) {
            matched = &v;
            break;
          }
        }
        if (matched != nullptr) {
          template_set_id = set.id;
          variants = set.variants;
          window_target = set.window_target;
          break;
        }
      }
    } else {
      template_set_id = set_id;
      auto it = std::find_if(b.template_sets.begin(), b.template_sets.end(),
                             [&](const TemplateSet& s) { return s.id == *set_id; });
      if (it != b.template_sets.end()) {
        variants = it->variants;
        window_target = it->window_target;
        for (const TemplateVariant& v : it->variants) {
          if (v.template_ref == *active_ref) {
            matched = &v;
            break;
          }
        }
      }
    }
  } else {
    template_set_id = set_id;
  }

  RuntimeTaskSpec spec;
  spec.session_id = std::move(session_id);
  spec.run_id = run_id;
  spec.step_id = "S1";
  spec.template_set_id = template_set_id;

  if (matched != nullptr && matched->target_spec) {
    const auto& ts = *matched->target_spec;
    const float t = static_cast<float>(ts.match.threshold);
    spec.threshold = (std::isfinite(t) && t >= 0.0F && t <= 1.0F) ? t : b.runtime_locate_threshold;
    spec.capture_rect = ts.capture_rect;
    spec.color_gate = ts.match.color_gate;
    spec.template_variants = std::move(variants);
    spec.template_id = template_set_id.value_or(std::string());
  } else {
    spec.template_variants = {TemplateVariant{}};
    spec.template_id.clear();
    spec.threshold = b.runtime_locate_threshold;
  }

  if (window_target) {
    spec.window_guard.hwnd =
        window_target->cache_hwnd ? window_target->cache_hwnd : window_target->hwnd;
    spec.window_guard.pid =
        window_target->cache_pid ? window_target->cache_pid : window_target->pid;
    spec.window_guard.exe = window_target->exe;
    spec.window_guard.class_name = window_target->class_name;
    spec.window_guard.title = window_target->title;
  }
  spec.window_guard.require_foreground = false;

  spec.max_retry = std::max<std::uint32_t>(1, b.runtime_retry_max);
  spec.tracking_tick_ms = std::max<std::uint64_t>(1, b.runtime_tracking_tick_ms);
  spec.vote_radius_px = std::max<std::uint32_t>(1, b.runtime_vote_radius_px);
  spec.vote_min_votes = std::max<std::uint32_t>(1, b.runtime_vote_min_votes);
  spec.retry_backoff_ms = b.runtime_retry_backoff_ms;
  spec.click_cooldown_ms = b.runtime_click_cooldown_ms;
  spec.tracking_local_radius_px = b.runtime_tracking_local_radius_px;
  spec.tracking_fallback_after_miss = b.runtime_tracking_fallback_after_miss;
  spec.hit_dedup_grid_px = b.runtime_hit_dedup_grid_px;
  spec.tracking_max_duration_ms = b.runtime_tracking_max_duration_ms;
  spec.fallback_stages = b.runtime_fallback_stages;
  spec.fallback_enabled = b.runtime_fallback_enabled;
  spec.vote_enabled = b.runtime_vote_enabled;
  spec.tracking_enabled = b.runtime_tracking_enabled;
  spec.threshold_floor = static_cast<float>(b.runtime_threshold_floor);
  spec.anchor.reset();
  spec.anchor_mode = false;
  return spec;
}

}  // namespace runtime
