// Shortcut texts and the facility over the platform's global hotkeys.
#include <gtest/gtest.h>

#include "framework/global_shortcuts.h"
#include "platform/events.h"
#include "platform/sim/sim_hotkeys.h"

namespace framework {
namespace {

namespace flags = platform::event_flags;

TEST(GlobalShortcuts, ParsesModifiersAndOneKey) {
  struct Case {
    const char* text;
    std::optional<Shortcut> want;
    const char* error = "";
  };
  const Case cases[] = {
      {"F8", Shortcut{0xFFC5, 0}},
      {"ctrl + f8", Shortcut{0xFFC5, flags::control}},
      {"CONTROL+OPTION+SHIFT+CMD+A",
       Shortcut{'a', flags::control | flags::alternate | flags::shift | flags::command}},
      {"SUPER++9", Shortcut{'9', flags::command}},
      {"Escape", Shortcut{0xFF1B, 0}},
      {"", std::nullopt, "empty shortcut"},
      {" + ", std::nullopt, "empty shortcut"},
      {"CTRL+SHIFT", std::nullopt, "shortcut has no key: CTRL+SHIFT"},
      {"F8+F9", std::nullopt, "more than one key in shortcut: F8+F9"},
      {"CTRL+mouse_right", std::nullopt, "unknown shortcut key: mouse_right"},
      {"F25", std::nullopt, "unknown shortcut key: F25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_shortcut(c.text);
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (r)
      EXPECT_EQ(*r, *c.want);
    else
      EXPECT_EQ(r.error(), c.error);
  }
}

TEST(GlobalShortcuts, PlatformFacilityCallsPressAndReleaseAndUnregistersItsOwn) {
  platform::sim::SimHotkeys hotkeys;
  hotkeys.refuse(0xFFC6, flags::control);  // Ctrl+F9 is held by another program
  PlatformGlobalShortcuts facility(hotkeys);
  std::vector<ShortcutState> seen;
  ASSERT_TRUE(facility.register_shortcut("CTRL+F8", [&](ShortcutState s) { seen.push_back(s); }));
  auto refused = facility.register_shortcut("ctrl+f9", [](ShortcutState) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the shortcut is already taken by another program");
  EXPECT_FALSE(facility.register_shortcut("CTRL+", [](ShortcutState) {}));

  EXPECT_TRUE(hotkeys.press(0xFFC5, flags::control | flags::alpha_shift));
  EXPECT_TRUE(hotkeys.press(0xFFC5, flags::control, true));
  EXPECT_TRUE(hotkeys.release(0xFFC5, flags::control));
  EXPECT_FALSE(hotkeys.press(0xFFC5, 0));
  EXPECT_EQ(seen, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Pressed,
                                              ShortcutState::Released}));
  ASSERT_TRUE(facility.unregister_all());
  EXPECT_TRUE(hotkeys.registered().empty());
}

}  // namespace
}  // namespace framework
