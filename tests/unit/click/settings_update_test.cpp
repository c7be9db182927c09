// Settings and strategy updates through the click controller: the checks in their order,
// what a failing check leaves behind, the merges, and saving.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "click_controller/click_controller.h"
#include "config/config_file.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace click_controller {
namespace {

namespace cfg = pavro::config;
using nlohmann::json;

class SettingsUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    initial.behavior.strategy = {"fixed_interval", json{{"intervalMs", 200}}};
    controller.emplace(path(), initial, Environment{.platform = sim});
  }
  void TearDown() override { controller.reset(); }
  std::filesystem::path path() const { return dir / "config.json"; }
  AppConfig saved() const { return cfg::load_config(path()); }

  testsupport::TempDir temp{"pavro-update"};
  std::filesystem::path dir = temp.path();
  AppConfig initial{};
  std::shared_ptr<platform::sim::SimPlatform> sim = std::make_shared<platform::sim::SimPlatform>();
  std::optional<ClickController> controller;
};

TEST_F(SettingsUpdate, EachCheckRefusesItsMemberWithItsText) {
  using P = cfg::PartialBehaviorConfig;
  struct Case {
    P partial;
    const char* error;
  };
  const Case cases[] = {
      {P{.interval_ms = 19}, "RateLimitExceeded: interval_ms 19 below safety floor 20"},
      {P{.max_duration_ms = std::optional<std::uint64_t>{0}},
       "max_duration_ms must be greater than 0"},
      {P{.runtime_locate_threshold = 1.01f}, "runtime_locate_threshold must be between 0 and 1"},
      {P{.runtime_locate_threshold = NAN}, "runtime_locate_threshold must be between 0 and 1"},
      {P{.runtime_retry_max = 0}, "runtime_retry_max must be greater than 0"},
      {P{.runtime_fallback_stages = std::vector<std::string>{"lower_threshold", "other"}},
       "runtime_fallback_stages only supports lower_threshold"},
      {P{.runtime_threshold_floor = -0.1}, "runtime_threshold_floor must be between 0 and 1"},
      {P{.runtime_vote_radius_px = 0}, "runtime_vote_radius_px must be greater than 0"},
      {P{.runtime_vote_min_votes = 0}, "runtime_vote_min_votes must be greater than 0"},
      {P{.runtime_tracking_tick_ms = 0}, "runtime_tracking_tick_ms must be greater than 0"},
      {P{.runtime_tracking_local_radius_px = -5},
       "runtime_tracking_local_radius_px must be greater than 0"},
      {P{.runtime_hit_dedup_grid_px = 0}, "runtime_hit_dedup_grid_px must be greater than 0"},
      {P{.strategy = cfg::PartialStrategyConfig{.params = json{{"intervalMs", 10}}}},
       "invalid strategy: invalid params: interval_ms 10 below MIN_INTERVAL_MS 20"},
      {P{.strategy = cfg::PartialStrategyConfig{.id = "burst"}},
       "invalid strategy: not found: burst"},
  };
  for (const Case& c : cases) {
    auto r = controller->update_config(c.partial, std::nullopt);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(controller->config(), initial) << c.error;
    EXPECT_EQ(saved(), initial) << c.error;
  }
}

TEST_F(SettingsUpdate, BoundaryValuesAreAccepted) {
  using P = cfg::PartialBehaviorConfig;
  auto r = controller->update_config(
      P{.interval_ms = 20,
        .runtime_locate_threshold = 1.0f,
        .runtime_retry_max = 1,
        .runtime_fallback_stages = std::vector<std::string>{},
        .runtime_threshold_floor = 0.0,
        .runtime_tracking_local_radius_px = 1,
        .runtime_tracking_max_duration_ms = std::optional<std::uint64_t>{0},
        .runtime_hit_dedup_grid_px = 1},
      std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->behavior.interval_ms, 20u);
  EXPECT_EQ(r->behavior.runtime_locate_threshold, 1.0f);
  EXPECT_TRUE(r->behavior.runtime_fallback_stages.empty());
  EXPECT_EQ(r->behavior.runtime_tracking_max_duration_ms, std::nullopt);  // 0 means no limit
  EXPECT_EQ(saved(), *r);

  r = controller->update_config(
      P{.max_duration_ms = std::optional<std::uint64_t>{5000},
        .runtime_tracking_max_duration_ms = std::optional<std::uint64_t>{9000}},
      std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->behavior.max_duration_ms, 5000u);
  EXPECT_EQ(r->behavior.runtime_tracking_max_duration_ms, 9000u);
  // The cleared state removes the limits.
  r = controller->update_config(
      P{.max_duration_ms = std::optional<std::uint64_t>{},
        .runtime_tracking_max_duration_ms = std::optional<std::uint64_t>{}},
      std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->behavior.max_duration_ms, std::nullopt);
  EXPECT_EQ(r->behavior.runtime_tracking_max_duration_ms, std::nullopt);
}

// Every member wrong at once: the errors come one at a time, in the order of the checks,
// as each member is mended in turn; the preference is checked after the behaviour.
TEST_F(SettingsUpdate, ChecksRunInTheirOrder) {
  cfg::PartialBehaviorConfig b{
      .interval_ms = 19,
      .max_duration_ms = std::optional<std::uint64_t>{0},
      .runtime_locate_threshold = 2.0f,
      .runtime_retry_max = 0,
      .runtime_fallback_stages = std::vector<std::string>{"other"},
      .runtime_threshold_floor = 2.0,
      .runtime_vote_radius_px = 0,
      .runtime_vote_min_votes = 0,
      .runtime_tracking_tick_ms = 0,
      .runtime_tracking_local_radius_px = 0,
      .runtime_hit_dedup_grid_px = 0,
      .strategy = cfg::PartialStrategyConfig{.id = "burst"},
  };
  cfg::PartialPreferenceConfig p;
  p.hotkeys = cfg::PartialHotkeyConfig{.panic_stop = "F8"};
  struct Step {
    const char* error;
    std::function<void()> mend;
  };
  const Step steps[] = {
      {"RateLimitExceeded: interval_ms 19 below safety floor 20", [&] { b.interval_ms = 40; }},
      {"max_duration_ms must be greater than 0",
       [&] { b.max_duration_ms = std::optional<std::uint64_t>{1}; }},
      {"runtime_locate_threshold must be between 0 and 1",
       [&] { b.runtime_locate_threshold = 0.5f; }},
      {"runtime_retry_max must be greater than 0", [&] { b.runtime_retry_max = 2; }},
      {"runtime_fallback_stages only supports lower_threshold",
       [&] { b.runtime_fallback_stages.reset(); }},
      {"runtime_threshold_floor must be between 0 and 1", [&] { b.runtime_threshold_floor = 0.5; }},
      {"runtime_vote_radius_px must be greater than 0", [&] { b.runtime_vote_radius_px = 3; }},
      {"runtime_vote_min_votes must be greater than 0", [&] { b.runtime_vote_min_votes = 2; }},
      {"runtime_tracking_tick_ms must be greater than 0", [&] { b.runtime_tracking_tick_ms = 30; }},
      {"runtime_tracking_local_radius_px must be greater than 0",
       [&] { b.runtime_tracking_local_radius_px = 4; }},
      {"runtime_hit_dedup_grid_px must be greater than 0",
       [&] { b.runtime_hit_dedup_grid_px = 5; }},
      {"invalid strategy: not found: burst", [&] { b.strategy->id = "fixed_interval"; }},
      {"hotkey conflicts detected", [&] { p.hotkeys->panic_stop = "CTRL+F7"; }},
  };
  for (const Step& s : steps) {
    auto r = controller->update_config(b, p);
    ASSERT_FALSE(r) << s.error;
    EXPECT_EQ(r.error(), s.error);
    s.mend();
  }
  auto r = controller->update_config(b, p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->behavior.runtime_hit_dedup_grid_px, 5);
  EXPECT_EQ(r->preference.hotkeys.panic_stop, "CTRL+F7");
  EXPECT_EQ(saved(), *r);
}

// A valid change that cannot be written stays in effect for this run: the caller learns
// both the error and the settings now live.
TEST_F(SettingsUpdate, ASaveFailureIsReportedAndTheValidChangeStaysLive) {
  std::filesystem::remove_all(dir);
  std::ofstream(dir) << "a file where the folder was";
  std::optional<AppConfig> unsaved;
  auto r = controller->update_config(cfg::PartialBehaviorConfig{.interval_ms = 300}, std::nullopt,
                                     &unsaved);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to ")) << r.error();
  EXPECT_EQ(controller->config().behavior.interval_ms, 300u);
  ASSERT_TRUE(unsaved);
  EXPECT_EQ(*unsaved, controller->config());
  // A refused change is not an unsaved one.
  r = controller->update_config(cfg::PartialBehaviorConfig{.interval_ms = 5}, std::nullopt,
                                &unsaved);
  ASSERT_FALSE(r);
  EXPECT_FALSE(unsaved);
  std::filesystem::remove(dir);
}

// One bad member refuses the whole change: nothing before it is applied either, live or in
// the file.
TEST_F(SettingsUpdate, AFailingCheckChangesNothing) {
  for (int interval : {333, 444}) {
    auto r = controller->update_config(
        cfg::PartialBehaviorConfig{.interval_ms = static_cast<std::uint64_t>(interval),
                                   .runtime_retry_max = 0},
        std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "runtime_retry_max must be greater than 0");
    EXPECT_EQ(controller->config(), initial);
  }
  cfg::PartialPreferenceConfig p;
  p.theme = cfg::ThemePref::Dark;
  p.hotkeys = cfg::PartialHotkeyConfig{.panic_stop = "f8"};  // the same as startStop
  auto r = controller->update_config(cfg::PartialBehaviorConfig{.interval_ms = 500}, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hotkey conflicts detected");
  EXPECT_EQ(controller->config(), initial);
  ASSERT_TRUE(controller->update_config(std::nullopt, std::nullopt));
  EXPECT_EQ(saved(), initial);
}

TEST_F(SettingsUpdate, StrategyParamsMergeIntoTheLiveOnes) {
  auto r = controller->update_config(
      cfg::PartialBehaviorConfig{
          .strategy =
              cfg::PartialStrategyConfig{.id = "jitter_interval",
                                         .params = json{{"baseMs", 250}, {"jitterMs", 120}}}},
      std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->behavior.strategy.params.dump(),
            R"({"baseMs":250,"intervalMs":200,"jitterMs":120})");
  EXPECT_EQ(controller->strategy_config(), r->behavior.strategy);
  // intervalMs and the strategy are independent.
  EXPECT_EQ(r->behavior.interval_ms, initial.behavior.interval_ms);
}

TEST_F(SettingsUpdate, ModeStateMergesMemberByMember) {
  cfg::ModeState first;
  first.dynamic_track = cfg::ModeStateDynamicTrack{"set-1", "a.png"};
  first.free = cfg::ModeStateFree{};
  ASSERT_TRUE(
      controller->update_config(cfg::PartialBehaviorConfig{.mode_state = first}, std::nullopt));
  cfg::ModeState lock;
  lock.static_lock =
      cfg::ModeStateStaticLock{cfg::TargetSpec{cfg::ScreenPoint{1, 2, std::nullopt}}};
  auto r = controller->update_config(cfg::PartialBehaviorConfig{.mode_state = lock}, std::nullopt);
  ASSERT_TRUE(r);
  const cfg::ModeState& m = *r->behavior.mode_state;
  EXPECT_EQ(m.dynamic_track, first.dynamic_track);
  EXPECT_EQ(m.free, first.free);
  EXPECT_EQ(m.static_lock, lock.static_lock);
}

TEST_F(SettingsUpdate, HotkeysAreNormalisedAsASetOrLeftAlone) {
  cfg::PartialPreferenceConfig p;
  p.theme = cfg::ThemePref::Dark;
  p.hotkeys = cfg::PartialHotkeyConfig{.panic_stop = "f8"};  // the same as startStop
  auto r = controller->update_config(std::nullopt, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hotkey conflicts detected");
  EXPECT_EQ(controller->config().preference.hotkeys, initial.preference.hotkeys);

  p.hotkeys = cfg::PartialHotkeyConfig{.panic_stop = "shift + ctrl + f8"};
  r = controller->update_config(std::nullopt, p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->preference.hotkeys.panic_stop, "CTRL+SHIFT+F8");
  EXPECT_EQ(r->preference.hotkeys.start_stop, "F8");
  EXPECT_EQ(saved().preference.hotkeys.panic_stop, "CTRL+SHIFT+F8");
}

TEST_F(SettingsUpdate, AnEmptyUpdateStillSaves) {
  std::filesystem::remove(path());
  auto r = controller->update_config(std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, initial);
  EXPECT_TRUE(std::filesystem::exists(path()));
}

TEST_F(SettingsUpdate, UpdateStrategySavesBeforeItChangesTheLiveStrategy) {
  auto bad = controller->update_strategy({.params = json{{"intervalMs", 10}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid strategy: invalid params: interval_ms 10 below MIN_INTERVAL_MS 20");
  EXPECT_EQ(controller->strategy_config(), initial.behavior.strategy);

  auto good = controller->update_strategy({.params = json{{"intervalMs", 40}}});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->params, (json{{"intervalMs", 40}}));
  EXPECT_EQ(saved().behavior.strategy, *good);

  // A settings file that cannot be written: the live strategy stays.
  std::filesystem::remove_all(dir);
  std::ofstream(dir) << "a file where the folder was";
  auto unsaved = controller->update_strategy({.params = json{{"intervalMs", 60}}});
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(controller->strategy_config(), *good);
  std::filesystem::remove(dir);
}

TEST(MergeParams, OneLevelObjectMergeOrElseThePatch) {
  struct Case {
    const char* current;
    const char* patch;
    const char* merged;
  };
  const Case cases[] = {
      {R"({"intervalMs":200})", R"({"baseMs":250,"jitterMs":120})",
       R"({"baseMs":250,"intervalMs":200,"jitterMs":120})"},
      {R"({"a":{"x":1,"y":2},"b":1})", R"({"a":{"z":3}})", R"({"a":{"z":3},"b":1})"},
      {R"({"a":1})", R"([5])", R"([5])"},
      {R"(null)", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", R"({})", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClickController::merge_params(json::parse(c.current), json::parse(c.patch)).dump(),
              c.merged);
  }
}

}  // namespace
}  // namespace click_controller
