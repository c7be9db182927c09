// Hotkey texts to their canonical form, and the four hotkeys together.
#include <gtest/gtest.h>

#include "config/hotkey.h"

namespace pavro::config {
namespace {

TEST(HotkeyText, NormalisesOrRejects) {
  struct Case {
    const char* input;
    const char* result;  // canonical text, or the error text
  };
  const Case cases[] = {
      {"ctrl + shift + a", "CTRL+SHIFT+A"},
      {"a+ctrl", "CTRL+A"},
      {"Cmd+Alt+x1", "ALT+SUPER+MOUSE_X1"},
      {"CONTROL+CTRL+F8", "CTRL+F8"},
      {"META+WIN+Q", "SUPER+Q"},
      {"shift+super+alt+control+7", "CTRL+ALT+SHIFT+SUPER+7"},
      {"F01", "F1"},
      {"f24", "F24"},
      {"F024", "F24"},
      {"x2", "MOUSE_X2"},
      {"mouse_middle", "MOUSE_MIDDLE"},
      {"ArrowUp", "UP"},
      {"escape", "ESC"},
      {"Return", "ENTER"},
      {"spacebar", "SPACE"},
      {"\xE3\x80\x80"
       "ctrl\xC2\xA0+\ttab\n",
       "CTRL+TAB"},  // Unicode blanks around the tokens
      {"F0", "unsupported hotkey key: F0"},
      {"F00", "unsupported hotkey key: F00"},
      {"F25", "unsupported hotkey key: F25"},
      {"F256", "unsupported hotkey key: F256"},
      {"f99999999999999999999999", "unsupported hotkey key: F99999999999999999999999"},
      {"F1a", "unsupported hotkey key: F1A"},
      {"backspace", "unsupported hotkey key: BACKSPACE"},
      {"option+a", "unsupported hotkey key: OPTION"},
      {"xyz+a", "unsupported hotkey key: XYZ"},
      {"ctrl+,", "unsupported hotkey key: ,"},
      {"", "hotkey cannot be empty"},
      {" + ", "hotkey cannot be empty"},
      {"+++", "hotkey cannot be empty"},
      {"CTRL", "hotkey key is missing"},
      {"SHIFT+ALT", "hotkey key is missing"},
      {"CTRL+", "hotkey key is missing"},
      {"A+B", "invalid hotkey format: A+B"},
      {"a+xyz", "invalid hotkey format: a+xyz"},
      {" f1 + f2 ", "invalid hotkey format:  f1 + f2 "},
  };
  for (const auto& c : cases) {
    auto r = normalize_shortcut(c.input);
    EXPECT_EQ(r ? *r : r.error(), c.result) << '"' << c.input << '"';
    // A canonical text normalises to itself.
    if (r) {
      EXPECT_EQ(normalize_shortcut(*r), *r);
    }
  }
}

TEST(HotkeyText, FourHotkeysTogether) {
  auto defaults = HotkeyConfig::normalize(HotkeyConfig::defaults());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, HotkeyConfig::defaults());
  EXPECT_EQ(HotkeyConfig::defaults(), (HotkeyConfig{"F8", "CTRL+F8", "F9", "F2"}));

  auto loose = HotkeyConfig::normalize(HotkeyConfig{"f7", "ctrl + f8", "Shift+x1", "cmd+space"});
  ASSERT_TRUE(loose);
  EXPECT_EQ(*loose, (HotkeyConfig{"F7", "CTRL+F8", "SHIFT+MOUSE_X1", "SUPER+SPACE"}));

  struct Case {
    HotkeyConfig input;
    const char* error;
  };
  const Case errors[] = {
      {{"F8", "ctrl+f8", "F9", "f8"}, "hotkey conflicts detected"},
      {{"F8", "F9", "ctrl+f9", "ctrl + F9"}, "hotkey conflicts detected"},
      {{"F8", "CTRL+", "hello", "F2"}, "hotkey key is missing"},  // the first failure decides
      {{"F8", "CTRL+F8", "hello", "F8"}, "unsupported hotkey key: HELLO"},
  };
  for (const auto& e : errors) {
    auto r = HotkeyConfig::normalize(e.input);
    ASSERT_FALSE(r) << e.input.start_stop;
    EXPECT_EQ(r.error(), e.error);
  }
}

}  // namespace
}  // namespace pavro::config
