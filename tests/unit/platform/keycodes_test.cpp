#include "platform/keycodes.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

constexpr Keysym XK_F1 = 0xffbe;

TEST(KeyCodes, EveryKeyRoundTripsThroughItsKeysym) {
  std::set<VirtualKey> codes;
  std::set<Keysym> syms;
  for (const auto& m : key_mappings()) {
    EXPECT_TRUE(codes.insert(m.code).second) << "duplicate code " << m.code;
    EXPECT_TRUE(syms.insert(m.keysym).second) << "duplicate keysym " << std::hex << m.keysym;
    EXPECT_EQ(keysym_for_keycode(m.code), m.keysym) << m.name;
    EXPECT_EQ(keycode_for_keysym(m.keysym), m.code) << m.name;
    EXPECT_FALSE(m.name.empty());
  }
}

TEST(KeyCodes, KnownCodesGiveTheirKeysyms) {
  struct Case {
    VirtualKey code;
    Keysym sym;
  };
  const Case cases[] = {
      {0, 'a'},          {11, 'b'},         {46, 'm'},         {29, '0'},        {18, '1'},
      {25, '9'},         {24, '='},         {27, '-'},         {30, ']'},        {33, '['},
      {39, '\''},        {41, ';'},         {42, '\\'},        {43, ','},        {44, '/'},
      {47, '.'},         {50, '`'},         {36, 0xff0d},      {48, 0xff09},     {49, ' '},
      {51, 0xff08},      {53, 0xff1b},      {117, 0xffff},     {123, 0xff51},    {124, 0xff53},
      {125, 0xff54},     {126, 0xff52},     {55, 0xffeb},      {56, 0xffe1},     {58, 0xffe9},
      {59, 0xffe3},      {60, 0xffe2},      {61, 0xffea},      {62, 0xffe4},     {54, 0xffec},
      {122, XK_F1},      {120, XK_F1 + 1},  {99, XK_F1 + 2},   {118, XK_F1 + 3}, {96, XK_F1 + 4},
      {97, XK_F1 + 5},   {98, XK_F1 + 6},   {100, XK_F1 + 7},  {101, XK_F1 + 8}, {109, XK_F1 + 9},
      {103, XK_F1 + 10}, {111, XK_F1 + 11}, {105, XK_F1 + 12}, {90, XK_F1 + 19}, {115, 0xff50},
      {119, 0xff57},     {116, 0xff55},     {121, 0xff56},     {76, 0xff8d},
  };
  for (const auto& c : cases) EXPECT_EQ(keysym_for_keycode(c.code), c.sym) << c.code;
}

TEST(KeyCodes, ShiftedAndAlternativeKeysymsFindTheirKey) {
  struct Case {
    Keysym sym;
    VirtualKey code;
  };
  const Case cases[] = {
      {'A', keycode::a},           {'Z', keycode::z},
      {'!', keycode::digit_1},     {')', keycode::digit_0},
      {'+', keycode::equal},       {'_', keycode::minus},
      {'~', keycode::grave},       {'?', keycode::slash},
      {0xfe20, keycode::tab},  // ISO_Left_Tab
      {0xffe7, keycode::command},  {0xfe03, keycode::right_option},
      {0xff9c, keycode::keypad_1},  // KP_End: keypad 1 with Num Lock off
  };
  for (const auto& c : cases) EXPECT_EQ(keycode_for_keysym(c.sym), c.code) << std::hex << c.sym;
}

TEST(KeyCodes, UnknownOnesHaveNoCounterpart) {
  EXPECT_FALSE(keysym_for_keycode(10));  // ISO section key: not on an ANSI keyboard
  EXPECT_FALSE(keysym_for_keycode(127));
  EXPECT_FALSE(keycode_for_keysym(0xe9));        // é
  EXPECT_FALSE(keycode_for_keysym(XK_F1 + 20));  // F21 has no key code
  EXPECT_EQ(keycode_name(10), "");
  EXPECT_EQ(keycode_name(keycode::enter), "Enter");
}

TEST(KeyCodes, HotkeyKeyNames) {
  EXPECT_EQ(keysym_for_hotkey_key("A"), Keysym{'a'});
  EXPECT_EQ(keysym_for_hotkey_key("7"), Keysym{'7'});
  EXPECT_EQ(keysym_for_hotkey_key("F1"), XK_F1);
  EXPECT_EQ(keysym_for_hotkey_key("F24"), XK_F1 + 23);
  EXPECT_EQ(keysym_for_hotkey_key("ESC"), Keysym{0xff1b});
  EXPECT_EQ(keysym_for_hotkey_key("SPACE"), Keysym{' '});
  for (const char* bad : {"F0", "F25", "F01", "a", "Esc", "", "MOUSE_LEFT", "F1X"})
    EXPECT_FALSE(keysym_for_hotkey_key(bad)) << bad;
}

}  // namespace
}  // namespace platform
