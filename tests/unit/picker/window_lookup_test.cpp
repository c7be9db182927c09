#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/text.h"
#include "picker/window_lookup.h"
#include "platform/sim/sim_platform.h"

namespace {

using pavro::config::WindowGuardSpec;
using platform::Dictionary;
using platform::Value;
using platform::sim::Call;
using platform::sim::SimPlatform;
using platform::sim::SimWindow;

// A window-list entry of another process that tests then bend out of shape.
Dictionary entry(std::uint32_t number, int pid = 42, std::string owner = "Editor",
                 std::string title = "doc", platform::Rect frame = {0, 0, 100, 100}) {
  return platform::make_window_entry(number, pid, owner, title, frame);
}

Dictionary with(Dictionary d, std::string key, Value v) {
  d.set(std::move(key), std::move(v));
  return d;
}

Dictionary without(Dictionary d, std::string_view key) {
  d.erase(key);
  return d;
}

Dictionary bounds_with(Dictionary d, std::string key, Value v) {
  Dictionary b = *d.find("kCGWindowBounds")->as_dictionary();
  b.set(std::move(key), std::move(v));
  d.set("kCGWindowBounds", Value(std::move(b)));
  return d;
}

class LookupTest : public ::testing::Test {
 protected:
  // Shows `entries` as the window list, front to back.
  void list(std::vector<Dictionary> entries) {
    sim.clear_raw_entries();
    for (auto& e : entries) sim.add_raw_entry(Value(std::move(e)));
  }
  std::optional<std::uint64_t> at(std::int32_t x, std::int32_t y) {
    auto w = picker::window_guard_from_point(sim, x, y);
    return w ? w->hwnd : std::nullopt;
  }

  SimPlatform sim;
  const int self = static_cast<int>(::getpid());
};

TEST_F(LookupTest, PointFindsTheFrontMostWindowContainingIt) {
  sim.add_window(SimWindow{.number = 1, .pid = 41, .owner = "Back", .frame = {0, 0, 500, 500}});
  sim.add_window(SimWindow{
      .number = 2, .pid = 42, .owner = "Front", .title = "Front doc", .frame = {100, 100, 50, 50}});
  EXPECT_EQ(at(120, 120), 2u);
  EXPECT_EQ(at(10, 10), 1u);
  EXPECT_EQ(at(600, 600), std::nullopt);

  auto w = picker::window_guard_from_point(sim, 120, 120);
  ASSERT_TRUE(w);
  WindowGuardSpec expected;
  expected.hwnd = 2;
  expected.pid = 42;
  expected.exe = "Front";
  expected.title = "Front doc";
  expected.cache_hwnd = 2;
  expected.cache_pid = 42;
  EXPECT_EQ(*w, expected);
}

TEST_F(LookupTest, EdgesOfTheFrame) {
  list({entry(5, 42, "A", "t", {-50, 10, 100, 20})});
  EXPECT_EQ(at(-50, 10), 5u);  // left and top edges are inside
  EXPECT_EQ(at(49, 29), 5u);
  EXPECT_EQ(at(50, 10), std::nullopt);  // right edge (X + Width) is outside
  EXPECT_EQ(at(0, 30), std::nullopt);   // bottom edge too
  EXPECT_EQ(at(-51, 10), std::nullopt);
}

TEST_F(LookupTest, WindowsThatNeverQualify) {
  const auto back = entry(9, 43, "Back", "", {0, 0, 1000, 1000});
  const std::vector<Dictionary> never = {
      entry(1, self),                                       // this process
      entry(2, 0),                                          // no real process
      with(entry(3), "kCGWindowLayer", Value(25)),          // not an ordinary window
      with(entry(4), "kCGWindowIsOnscreen", Value(false)),  // flagged off screen
      entry(0),                                             // window number 0
      without(entry(6), "kCGWindowOwnerPID"),
      with(entry(7), "kCGWindowOwnerPID", Value(42.5)),
  };
  for (const auto& bad : never) {
    list({bad, back});
    EXPECT_EQ(at(10, 10), 9u);
    EXPECT_EQ(picker::window_guard_from_pid(sim, 42), std::nullopt);
  }
  // A missing or non-boolean on-screen flag does not exclude a window.
  list({without(entry(8), "kCGWindowIsOnscreen"), back});
  EXPECT_EQ(at(10, 10), 8u);
  list({with(entry(8), "kCGWindowIsOnscreen", Value(0)), back});
  EXPECT_EQ(at(10, 10), 8u);
}

TEST_F(LookupTest, MalformedFrontEntriesEndThePointLookup) {
  const auto back = entry(9, 43, "Back", "", {0, 0, 1000, 1000});
  const std::vector<Dictionary> enders = {
      bounds_with(entry(1), "Height", Value(0)),
      bounds_with(entry(1), "Width", Value(-5)),
      bounds_with(entry(1), "Height", Value(10.5)),
      without(entry(1), "kCGWindowBounds"),
      with(entry(1), "kCGWindowBounds", Value("not a dictionary")),
      without(entry(1), "kCGWindowLayer"),
      with(entry(1), "kCGWindowNumber", Value(std::int64_t{1} << 32)),
      without(entry(1), "kCGWindowNumber"),
  };
  for (const auto& bad : enders) {
    list({bad, back});
    EXPECT_EQ(at(10, 10), std::nullopt);
  }
  sim.clear_raw_entries();
  sim.add_raw_entry(Value("not a dictionary"));
  sim.add_raw_entry(Value(back));
  EXPECT_EQ(at(10, 10), std::nullopt);
  // Outside the point, a bad window number still ends the lookup only once the point is inside.
  list({with(entry(1, 42, "A", "", {500, 500, 10, 10}), "kCGWindowNumber", Value(-1)), back});
  EXPECT_EQ(at(10, 10), 9u);
}

TEST_F(LookupTest, FractionalXCountsAsZero) {
  list({bounds_with(entry(1, 42, "A", "", {300, 0, 100, 100}), "X", Value(300.5))});
  EXPECT_EQ(at(50, 50), 1u);
  EXPECT_EQ(at(350, 50), std::nullopt);
}

TEST_F(LookupTest, DescriptionOfAWindow) {
  list({without(entry(1, 42, "", "  \t\u3000 "), "kCGWindowOwnerName"),
        with(entry(2, 43, "Editor", "  padded  "), "kCGWindowOwnerPID",
             Value(std::int64_t{1} << 33))});
  auto w = picker::window_guard_from_point(sim, 10, 10);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->exe, "");              // no owner name
  EXPECT_EQ(w->title, std::nullopt);  // blank titles are left out
  EXPECT_EQ(w->class_name, std::nullopt);
  EXPECT_EQ(w->cache_hwnd, w->hwnd);
  EXPECT_EQ(w->cache_pid, w->pid);

  list({with(entry(2, 43, "Editor", "  padded  "), "kCGWindowOwnerPID",
             Value(std::int64_t{1} << 33))});
  w = picker::window_guard_from_point(sim, 10, 10);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->pid, std::nullopt);  // does not fit 32 bits
  EXPECT_EQ(w->cache_pid, std::nullopt);
  EXPECT_EQ(w->title, "  padded  ");  // kept untrimmed
}

TEST_F(LookupTest, PidLookup) {
  sim.add_window(SimWindow{.number = 1, .pid = 42, .owner = "Editor", .frame = {0, 0, 10, 10}});
  sim.add_window(SimWindow{.number = 2, .pid = 43, .owner = "Other", .frame = {0, 0, 10, 10}});
  sim.add_window(SimWindow{
      .number = 3, .pid = 42, .owner = "Editor", .frame = {0, 0, 0, 0}});  // no size needed
  auto w = picker::window_guard_from_pid(sim, 42);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->hwnd, 3u);
  EXPECT_EQ(w->pid, 42u);
  EXPECT_EQ(w->cache_pid, 42u);
  EXPECT_FALSE(picker::window_guard_from_pid(sim, 44));

  const auto queries = sim.call_count(Call::window_list);
  EXPECT_FALSE(picker::window_guard_from_pid(sim, 0));
  EXPECT_FALSE(picker::window_guard_from_pid(sim, static_cast<std::uint32_t>(self)));
  EXPECT_EQ(sim.call_count(Call::window_list), queries);  // answered without asking
}

TEST_F(LookupTest, FailedQueryFindsNothing) {
  sim.add_window(SimWindow{.number = 1, .pid = 42, .owner = "Editor", .frame = {0, 0, 10, 10}});
  sim.fail_always(Call::window_list);
  EXPECT_FALSE(picker::window_guard_from_point(sim, 1, 1));
  EXPECT_FALSE(picker::window_guard_from_pid(sim, 42));
  WindowGuardSpec s;
  s.exe = "Editor";
  EXPECT_FALSE(picker::window_guard_from_spec(sim, s));
}

// ---- lookup by stored identity ----

struct SpecCase {
  const char* what;
  std::optional<std::uint32_t> pid, cache_pid;
  std::string exe;
  std::optional<std::string> title;
  std::optional<std::uint64_t> hwnd;  // expected window
  int score;
};

class SpecLookupTest : public LookupTest, public ::testing::WithParamInterface<SpecCase> {
 protected:
  void SetUp() override {
    // Front to back.
    list({entry(1, 50, "Preview", "other.png"), entry(2, 60, "Terminal", "bash"),
          entry(3, 42, "Editor", "notes.txt"), entry(4, 43, "Editor", "todo.txt"),
          entry(5, 44, "Editor", "notes.txt"), entry(6, 70, "Finder", "todo.txt")});
  }
};

TEST_P(SpecLookupTest, BestCandidate) {
  const SpecCase& c = GetParam();
  WindowGuardSpec s;
  s.pid = c.pid;
  s.cache_pid = c.cache_pid;
  s.exe = c.exe;
  s.title = c.title;
  s.hwnd = 999;  // stale numbers play no part
  s.cache_hwnd = 1;
  s.class_name = "ignored";
  auto m = picker::match_window_for_spec(sim, s);
  if (!c.hwnd) {
    EXPECT_FALSE(m) << m->window.hwnd.value_or(0);
    return;
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(m->window.hwnd, c.hwnd);
  EXPECT_EQ(m->score, c.score);
  EXPECT_EQ(picker::window_guard_from_spec(sim, s), m->window);
}

INSTANTIATE_TEST_SUITE_P(
    Lookup, SpecLookupTest,
    ::testing::Values(
        SpecCase{"owner in other case with blanks", {}, {}, "  eDiToR \t", {}, 3, 20},
        SpecCase{"owner and pid", 43, {}, "editor", {}, 4, 120},
        SpecCase{"owner pid and title", 44, {}, "Editor", " notes.txt ", 5, 130},
        SpecCase{"owner and title beat owner alone", {}, {}, "Editor", "todo.txt", 4, 30},
        SpecCase{"equal scores: front-most", {}, {}, "Editor", "notes.txt", 3, 30},
        SpecCase{"cache pid when pid is absent", {}, 60, "", {}, 2, 100},
        SpecCase{"pid wins over cache pid", 50, 60, "", {}, 1, 100},
        SpecCase{"title only", {}, {}, "", "todo.txt", 4, 10},
        SpecCase{"title and pid", 70, {}, "", "todo.txt", 6, 110},
        SpecCase{"title mismatch never a candidate even with pid", 60, {}, "", "zsh", {}, 0},
        SpecCase{"owner mismatch never a candidate even with pid", 60, {}, "Editor", {}, 3, 20},
        SpecCase{"blank title counts as none", {}, 42, "", "  ", 3, 100},
        SpecCase{"nothing wanted", {}, {}, "", {}, {}, 0},
        SpecCase{"blank owner counts as none", {}, {}, " \u00A0", {}, {}, 0},
        SpecCase{"non-ASCII letters compare exactly", {}, {}, "EDİTOR", {}, {}, 0},
        SpecCase{"unknown owner", 42, {}, "Mail", {}, {}, 0}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(UnicodeSpace, Trim) {
  EXPECT_EQ(base::trim_unicode_space(" \t\n\v\f\r a b \u00A0\u2003\u3000\u2028"), "a b");
  EXPECT_EQ(base::trim_unicode_space("\u200Bx\u200B"),
            "\u200Bx\u200B");  // zero-width space is not white space
  EXPECT_EQ(base::trim_unicode_space("\xC2\x85x\xE1\x9A\x80"), "x");  // U+0085, U+1680
  EXPECT_EQ(base::trim_unicode_space("\xFF \xFF"), "\xFF \xFF");      // bad bytes are text
  EXPECT_TRUE(base::is_blank(""));
  EXPECT_TRUE(base::is_blank(" \u3000 "));
  EXPECT_FALSE(base::is_blank(" . "));
}

}  // namespace
