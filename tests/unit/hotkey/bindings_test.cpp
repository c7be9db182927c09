// Mouse binding texts and matching a press against the bindings.
#include <gtest/gtest.h>

#include <cmath>

#include "hotkey/mouse_binding.h"
#include "hotkey/mouse_listener.h"

namespace hotkey {
namespace {

TEST(MouseBinding, ParsesModifiersAndTheLastButtonKeepingTheTextAsConfigured) {
  struct Case {
    std::string text;
    std::optional<std::uint8_t> button;  // none: no mouse binding
    Modifiers mods{};
  };
  const Case cases[] = {
      {"mouse_right", 1},
      {" ctrl + mouse_x1 ", 3, {.ctrl = true}},
      {"CTRL++MOUSE_MIDDLE", 2, {.ctrl = true}},
      {"CMD+MOUSE_LEFT", 0, {.meta = true}},
      {"COMMAND+MOUSE_LEFT", 0, {.meta = true}},
      {"WIN+MOUSE_LEFT", 0, {.meta = true}},
      {"SUPER+MOUSE_LEFT", 0, {.meta = true}},
      {"META+MOUSE_LEFT", 0, {.meta = true}},
      {"Control+Alt+Shift+Shift+MOUSE_X2", 4, {true, true, true, false}},
      {"MOUSE_LEFT+MOUSE_RIGHT", 1},
      {"CTRL+SHIFT", std::nullopt},
      {"CTRL+F8", std::nullopt},
      {"OPTION+MOUSE_LEFT", std::nullopt},
      {"", std::nullopt},
      {" + ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto b = parse_mouse_binding(HotkeyAction::RecordNew, c.text);
    ASSERT_EQ(b.has_value(), c.button.has_value());
    if (!b) continue;
    EXPECT_EQ(b->button, *c.button);
    EXPECT_EQ(b->modifiers(), c.mods);
    EXPECT_EQ(b->text, c.text);
    EXPECT_EQ(b->action, HotkeyAction::RecordNew);
  }
}

TEST(MouseBinding, MatchNeedsExactlyTheModifiersAndTheLowerActionWins) {
  MouseBindingSet set;
  set.slots[1] = parse_mouse_binding(HotkeyAction::Panic, "CTRL+MOUSE_RIGHT");
  set.slots[3] = parse_mouse_binding(HotkeyAction::ToggleWindow, "ctrl+mouse_right");
  set.slots[2] = parse_mouse_binding(HotkeyAction::RecordNew, "MOUSE_X1");

  const MouseBinding* m = set.find_match(1, {.ctrl = true});
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->action, HotkeyAction::Panic);
  EXPECT_EQ(set.find_match(1, {.ctrl = true, .shift = true}), nullptr);
  EXPECT_EQ(set.find_match(1, {}), nullptr);
  EXPECT_EQ(set.find_match(3, {.ctrl = true}), nullptr);
  ASSERT_NE(set.find_match(3, {}), nullptr);
  EXPECT_EQ(MouseBindingSet{}.find_match(1, {}), nullptr);
}

TEST(MouseBinding, ComboTextListsModifiersInCanonicalOrder) {
  EXPECT_EQ(mouse_combo_text(1, {.ctrl = true}), "CTRL+MOUSE_RIGHT");
  EXPECT_EQ(mouse_combo_text(0, {true, true, true, true}), "CTRL+ALT+SHIFT+SUPER+MOUSE_LEFT");
  EXPECT_EQ(mouse_combo_text(4, {}), "MOUSE_X2");
}

TEST(MouseBinding, CoordinatesAreClampedAndTruncated) {
  EXPECT_EQ(clamp_coordinate(12.9), 12);
  EXPECT_EQ(clamp_coordinate(-12.9), -12);
  EXPECT_EQ(clamp_coordinate(1e12), 2147483647);
  EXPECT_EQ(clamp_coordinate(-1e12), -2147483647 - 1);
  EXPECT_EQ(clamp_coordinate(std::nan("")), 0);
}

}  // namespace
}  // namespace hotkey
