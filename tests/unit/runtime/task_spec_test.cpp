// Building a task from the settings and the saved targets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/task_spec.h"

namespace runtime {
namespace {

using pavro::config::AppConfig;
using pavro::config::ModeState;
using pavro::config::ModeStateDynamicTrack;
using pavro::config::TemplateSet;
using pavro::config::TemplateTargetSpec;
using pavro::config::TemplateVariant;

TemplateVariant variant(std::string ref, std::optional<double> threshold = 0.9) {
  TemplateVariant v;
  v.template_ref = std::move(ref);
  if (threshold) {
    TemplateTargetSpec ts;
    ts.match.threshold = *threshold;
    ts.capture_rect = pavro::config::CaptureRect{10, 20, 30, 40};
    v.target_spec = ts;
  }
  return v;
}

AppConfig config_with(std::optional<std::string> set_id, std::optional<std::string> ref,
                      std::vector<TemplateSet> sets) {
  AppConfig c;
  c.behavior.runtime_locate_threshold = 0.6F;
  c.behavior.template_sets = std::move(sets);
  c.behavior.mode_state = ModeState{};
  c.behavior.mode_state->dynamic_track = ModeStateDynamicTrack{std::move(set_id), std::move(ref)};
  return c;
}

TemplateSet set(std::string id, std::vector<TemplateVariant> vs,
                std::optional<std::uint64_t> hwnd = std::nullopt) {
  TemplateSet s;
  s.id = std::move(id);
  s.variants = std::move(vs);
  if (hwnd) {
    pavro::config::WindowGuardSpec w;
    w.hwnd = hwnd;
    w.exe = "App";
    s.window_target = w;
  }
  return s;
}

void expect_no_target(const RuntimeTaskSpec& s) {
  ASSERT_EQ(s.template_variants.size(), 1U);
  EXPECT_EQ(s.template_variants[0], TemplateVariant{});
  EXPECT_EQ(s.template_id, "");
  EXPECT_FLOAT_EQ(s.threshold, 0.6F);
  EXPECT_FALSE(s.capture_rect);
  EXPECT_FALSE(s.color_gate);
}

TEST(TaskSpec, WithoutModeStateOneBlankVariantAndNoWindow) {
  AppConfig c;
  c.behavior.runtime_locate_threshold = 0.6F;
  const RuntimeTaskSpec s = build_runtime_task_spec(c, "sess", 3);
  expect_no_target(s);
  EXPECT_EQ(s.session_id, "sess");
  EXPECT_EQ(s.run_id, 3U);
  EXPECT_EQ(s.step_id, "S1");
  EXPECT_FALSE(s.template_set_id);
  EXPECT_EQ(s.window_guard, types::WindowGuardSpec{});
  EXPECT_FALSE(s.anchor_mode);
  EXPECT_FALSE(s.anchor);
}

TEST(TaskSpec, LookupRules) {
  const std::vector<TemplateSet> sets{set("a", {variant("x"), variant("y")}, 5),
                                      set("b", {variant("y"), variant("z")}, 6)};

  // No set id: the first set holding the trimmed reference wins, with all its variants.
  auto s = build_runtime_task_spec(config_with("   ", "  y ", sets), "s", 1);
  EXPECT_EQ(s.template_set_id, "a");
  EXPECT_EQ(s.template_id, "a");
  EXPECT_EQ(s.template_variants.size(), 2U);
  EXPECT_EQ(s.window_guard.hwnd, 5U);
  EXPECT_FLOAT_EQ(s.threshold, 0.9F);
  EXPECT_EQ(s.capture_rect, (pavro::config::CaptureRect{10, 20, 30, 40}));
  EXPECT_TRUE(s.color_gate);

  // With a set id only that set is searched.
  s = build_runtime_task_spec(config_with("b", "y", sets), "s", 1);
  EXPECT_EQ(s.template_id, "b");
  EXPECT_EQ(s.window_guard.hwnd, 6U);

  // A set id naming no set: the id stays, no target, no window.
  s = build_runtime_task_spec(config_with("nope", "y", sets), "s", 1);
  expect_no_target(s);
  EXPECT_EQ(s.template_set_id, "nope");
  EXPECT_FALSE(s.window_guard.hwnd);

  // The set exists but lacks the reference: no target, window from the set.
  s = build_runtime_task_spec(config_with("a", "z", sets), "s", 1);
  expect_no_target(s);
  EXPECT_EQ(s.window_guard.hwnd, 5U);

  // A set id without a reference: no lookup, no window.
  s = build_runtime_task_spec(config_with("a", std::nullopt, sets), "s", 1);
  expect_no_target(s);
  EXPECT_EQ(s.template_set_id, "a");
  EXPECT_FALSE(s.window_guard.hwnd);

  // Stored references are compared as stored.
  s = build_runtime_task_spec(config_with(std::nullopt, "q", {set("c", {variant(" q")})}), "s", 1);
  expect_no_target(s);
  EXPECT_FALSE(s.template_set_id);

  // A match without targetSpec: the set's variants are dropped, ids and window stay.
  s = build_runtime_task_spec(
      config_with(std::nullopt, "m", {set("d", {variant("m", std::nullopt), variant("n")}, 9)}),
      "s", 1);
  expect_no_target(s);
  EXPECT_EQ(s.template_set_id, "d");
  EXPECT_EQ(s.window_guard.hwnd, 9U);
}

TEST(TaskSpec, VariantThresholdOnlyInsideZeroToOne) {
  struct Case {
    double threshold;
    float expect;
  } cases[] = {{0.0, 0.0F},  {1.0, 1.0F},          {1.5, 0.6F},
               {-0.1, 0.6F}, {std::nan(""), 0.6F}, {std::numeric_limits<double>::infinity(), 0.6F}};
  for (const auto& c : cases) {
    const auto s = build_runtime_task_spec(
        config_with(std::nullopt, "v", {set("s", {variant("v", c.threshold)})}), "s", 1);
    EXPECT_FLOAT_EQ(s.threshold, c.expect) << c.threshold;
  }
}

TEST(TaskSpec, LimitsClampedAndWindowCacheMembersPreferred) {
  auto c = config_with(std::nullopt, "v", {set("s", {variant("v")})});
  auto& b = c.behavior;
  b.runtime_retry_max = 0;
  b.runtime_tracking_tick_ms = 0;
  b.runtime_vote_radius_px = 0;
  b.runtime_vote_min_votes = 0;
  b.runtime_hit_dedup_grid_px = 0;
  b.runtime_threshold_floor = 0.3;
  b.runtime_tracking_max_duration_ms = std::nullopt;
  pavro::config::WindowGuardSpec w;
  w.hwnd = 10;
  w.cache_hwnd = 42;
  w.pid = 7;
  w.title = "T";
  b.template_sets[0].window_target = w;
  const auto s = build_runtime_task_spec(c, "s", 1);
  EXPECT_EQ(s.max_retry, 1U);
  EXPECT_EQ(s.tracking_tick_ms, 1U);
  EXPECT_EQ(s.vote_radius_px, 1U);
  EXPECT_EQ(s.vote_min_votes, 1U);
  EXPECT_EQ(s.hit_dedup_grid_px, 0);
  EXPECT_FLOAT_EQ(s.threshold_floor, 0.3F);
  EXPECT_FALSE(s.tracking_max_duration_ms);
  EXPECT_EQ(s.window_guard.hwnd, 42U);
  EXPECT_EQ(s.window_guard.pid, 7U);
  EXPECT_EQ(s.window_guard.title, "T");
  EXPECT_FALSE(s.window_guard.require_foreground);
}

}  // namespace
}  // namespace runtime
