// Posting input through the X11 back end: clicks, the pointer, keys with modifiers and
// Unicode text, checked against what the target window receives.
// gtest first: Xlib's macros (None, Bool, ...) would clash with its names.
#include "x11_fixture.h"

#include <X11/XKBlib.h>

#include <X11/keysym.h>
#include <array>

#include "platform/keycodes.h"
#include "platform/x11/keymap.h"

namespace x11test {
namespace {

using platform::EventType;
namespace flags = platform::event_flags;

class InputTest : public X11Test {};

TEST_F(InputTest, PointerMovesAndReadsBackOnBothMonitors) {
  for (auto [x, y] : {std::pair{123.0, 456.0}, std::pair{2500.0, 300.0}, std::pair{0.0, 0.0},
                      std::pair{3839.0, 1079.0}}) {
    platform::MouseEvent e;
    e.location = {x, y};
    ASSERT_TRUE(plat().events().post_mouse_event(e).has_value());
    auto p = plat().events().pointer_location();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, (platform::Point{x, y}));
  }
  // Fractions land on the pixel that holds them.
  platform::MouseEvent e;
  e.location = {100.7, 50.2};
  ASSERT_TRUE(plat().events().post_mouse_event(e).has_value());
  EXPECT_EQ(plat().events().pointer_location(), (platform::Point{100, 50}));
}

TEST_F(InputTest, ClickLandsOnTheWindowAtThePointWithTheRightButton) {
  auto t = start_target();
  const platform::Rect b = client_area(t->window());

  struct Case {
    EventType down, up;
    std::uint32_t button;
    int x_button;
    double rx, ry;
  };
  const Case cases[] = {
      {EventType::left_mouse_down, EventType::left_mouse_up, platform::mouse_button::left, 1, 30,
       40},
      {EventType::right_mouse_down, EventType::right_mouse_up, platform::mouse_button::right, 3, 5,
       6},
      {EventType::other_mouse_down, EventType::other_mouse_up, platform::mouse_button::center, 2,
       399, 299},
  };
  for (const Case& c : cases) {
    t->clear_log();
    click(b.x + c.rx, b.y + c.ry, c.down, c.up, c.button);
    ASSERT_TRUE(t->wait_for("button_release")) << "button " << c.x_button;
    auto press = t->events("button_press");
    auto release = t->events("button_release");
    ASSERT_EQ(press.size(), 1u);
    EXPECT_EQ(press[0].num("button"), c.x_button);
    EXPECT_EQ(press[0].num("x"), c.rx);
    EXPECT_EQ(press[0].num("y"), c.ry);
    EXPECT_EQ(release[0].num("button"), c.x_button);
  }
}

TEST_F(InputTest, AClickMovesThePointerThereOnlyWhenItIsElsewhere) {
  auto t = start_target();
  const platform::Rect b = client_area(t->window());
  auto click_group = [&](double rx, double ry) {
    const platform::Point at{b.x + rx, b.y + ry};
    const std::array<platform::MouseEvent, 2> pair{
        platform::MouseEvent{.type = EventType::left_mouse_down, .location = at},
        platform::MouseEvent{.type = EventType::left_mouse_up, .location = at}};
    ASSERT_TRUE(plat().events().post_mouse_events(pair).has_value());
  };
  // The pointer is elsewhere: one motion to the point, then the button there.
  platform::MouseEvent away{.type = EventType::mouse_moved, .location = {b.x + 300, b.y + 250}};
  ASSERT_TRUE(plat().events().post_mouse_event(away).has_value());
  ASSERT_TRUE(t->wait_for("motion"));
  t->clear_log();
  click_group(30, 40);
  ASSERT_TRUE(t->wait_for("button_release"));
  std::vector<std::string> seen;
  for (const LogLine& l : t->lines()) {
    if (l.event == "motion" || l.event.rfind("button_", 0) == 0)
      seen.push_back(l.event + " " + l.get("x") + "," + l.get("y"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"motion 30,40", "button_press 30,40",
                                            "button_release 30,40"}));
  // Already there: the button alone, as a hardware click would be.
  t->clear_log();
  click_group(30, 40);
  ASSERT_TRUE(t->wait_for("button_release"));
  EXPECT_TRUE(t->events("motion").empty());
  EXPECT_EQ(t->events("button_press").size(), 1u);
}

// A click loop's clicks go out without a wait for the server; at the pointer they press
// wherever the pointer is by then (the position the loop read may be stale), never moving it.
TEST_F(InputTest, StreamClicksLandWithoutAWaitAndAtThePointerNeverMoveIt) {
  auto t = start_target();
  const platform::Rect b = client_area(t->window());
  auto pair_at = [](platform::Point at) {
    return std::array<platform::MouseEvent, 2>{
        platform::MouseEvent{.type = EventType::left_mouse_down, .location = at},
        platform::MouseEvent{.type = EventType::left_mouse_up, .location = at}};
  };
  auto seen = [&] {
    std::vector<std::string> out;
    for (const LogLine& l : t->lines()) {
      if (l.event == "motion" || l.event.rfind("button_", 0) == 0)
        out.push_back(l.event + " " + l.get("x") + "," + l.get("y"));
    }
    return out;
  };
  platform::MouseEvent to{.type = EventType::mouse_moved, .location = {b.x + 50, b.y + 60}};
  ASSERT_TRUE(plat().events().post_mouse_event(to).has_value());
  ASSERT_TRUE(t->wait_for("motion"));

  // At the pointer, read last at another place: the press and release land where it is.
  t->clear_log();
  ASSERT_TRUE(plat().events().post_mouse_stream(pair_at({b.x + 200, b.y + 150}), true));
  plat().events().settle_posted();
  ASSERT_TRUE(t->wait_for("button_release"));
  EXPECT_EQ(seen(), (std::vector<std::string>{"button_press 50,60", "button_release 50,60"}));

  // At a point: moved there first when elsewhere, as a single click is.
  t->clear_log();
  ASSERT_TRUE(plat().events().post_mouse_stream(pair_at({b.x + 20, b.y + 30}), false));
  ASSERT_TRUE(t->wait_for("button_release"));
  EXPECT_EQ(seen(), (std::vector<std::string>{"motion 20,30", "button_press 20,30",
                                              "button_release 20,30"}));

  // A position the protocol cannot carry is refused before anything is sent.
  t->clear_log();
  EXPECT_FALSE(plat().events().post_mouse_stream(pair_at({1e6, 10}), true));
  plat().events().settle_posted();
  EXPECT_TRUE(t->events("button_press").empty());
}

TEST_F(InputTest, KeysArriveWithTheirModifiersAndModifiersAreReleased) {
  auto t = start_target();
  t->clear_log();
  tap_key(platform::keycode::a, flags::shift | flags::control);
  tap_key(platform::keycode::b);
  tap_key(platform::keycode::digit_1, flags::shift);
  ASSERT_TRUE(eventually([&] {
    for (auto& l : t->events("key_release"))
      if (l.get("name") == "exclam" || l.get("name") == "1") return true;
    return false;
  }));

  std::vector<LogLine> presses;
  for (auto& l : t->events("key_press"))
    if (l.get("name").find("Shift") == std::string::npos &&
        l.get("name").find("Control") == std::string::npos)
      presses.push_back(l);
  ASSERT_EQ(presses.size(), 3u);
  const unsigned shift = ShiftMask, control = ControlMask;
  EXPECT_EQ(presses[0].num("state") & (shift | control), shift | control);
  EXPECT_EQ(presses[1].num("state") & (shift | control), 0u) << "a modifier stayed down";
  EXPECT_EQ(presses[1].get("text"), "b");
  EXPECT_EQ(presses[2].get("text"), "!");
  // Nothing is left pressed once the posting is done.
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  EXPECT_EQ((*ctx)->poster->modifier_state() & (shift | control), 0u);
}

TEST_F(InputTest, KeyPressAndReleaseCanBeSplit) {
  auto t = start_target();
  t->clear_log();
  platform::KeyEvent k;
  k.keycode = platform::keycode::shift;
  ASSERT_TRUE(plat().events().post_key_event(k).has_value());
  tap_key(platform::keycode::z);
  k.down = false;
  ASSERT_TRUE(plat().events().post_key_event(k).has_value());
  tap_key(platform::keycode::z);
  ASSERT_TRUE(t->wait_for("key_release", 3));
  std::string typed;
  for (auto& l : t->events("key_press")) typed += l.get("text");
  EXPECT_EQ(typed, "Zz");
}

TEST_F(InputTest, UnicodeTextArrivesIntactAndTheKeymapIsRestored) {
  auto t = start_target();
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  const auto spares_before = platform::x11::KeyboardMap::read((*ctx)->conn.get()).spare_keycodes();
  t->clear_log();

  const std::string expected = "Héllo wörld, 東京 € Ω 😀 done!";
  platform::KeyEvent k;
  k.keycode = 0;
  k.text = u"Héllo wörld, 東京 € Ω 😀 done!";
  k.down = true;
  ASSERT_TRUE(plat().events().post_key_event(k).has_value());
  k.down = false;  // the release carries the same text and types nothing more
  ASSERT_TRUE(plat().events().post_key_event(k).has_value());

  std::string typed;
  ASSERT_TRUE(eventually([&] {
    typed.clear();
    for (auto& l : t->events("key_press")) typed += l.get("text");
    return typed.size() >= expected.size();
  })) << typed;
  EXPECT_EQ(typed, expected);
  const auto spares_after = platform::x11::KeyboardMap::read((*ctx)->conn.get()).spare_keycodes();
  EXPECT_EQ(spares_after, spares_before) << "borrowed keycodes were not given back";
}

TEST_F(InputTest, NonAsciiTextRightAfterOtherKeyTapsArrivesIntactEveryTime) {
  // Typing that follows other keys at once, again and again: each borrowed keycode must
  // carry its character when the target looks the key up. The first round is the hard one:
  // a fresh target loads its keymap at its first key, just as the text begins.
  auto t = start_target();
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  const auto spares_before = platform::x11::KeyboardMap::read((*ctx)->conn.get()).spare_keycodes();
  const std::string word = "héllo €Ω 東京";
  std::string expected;
  t->clear_log();
  for (int round = 0; round < 6; ++round) {
    tap_key(platform::keycode::a);
    tap_key(platform::keycode::b, flags::shift);
    tap_key(platform::keycode::space);
    platform::KeyEvent k;
    k.text = u"héllo €Ω 東京";
    ASSERT_TRUE(plat().events().post_key_event(k).has_value());
    k.down = false;
    ASSERT_TRUE(plat().events().post_key_event(k).has_value());
    tap_key(platform::keycode::f13);  // a key the keymap lacks, borrowed between texts
    expected += "aB " + word;
  }
  // Per round: a, B, Shift, space, the eleven characters and F13 come up.
  ASSERT_TRUE(eventually([&] { return t->events("key_release").size() >= 6 * 16; }));
  std::string typed;
  std::vector<std::string> lost;
  for (auto& l : t->events("key_press")) {
    const std::string name = l.get("name");
    if (name == "NoSymbol") lost.push_back(l.raw);
    if (name.find("Shift") != std::string::npos || name == "F13") continue;
    typed += l.get("text");
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " keys arrived without a symbol, first: "
                            << (lost.empty() ? "" : lost.front());
  EXPECT_EQ(typed, expected);
  EXPECT_EQ(platform::x11::KeyboardMap::read((*ctx)->conn.get()).spare_keycodes(), spares_before);
}

// Caps Lock on for the life of the object, off again afterwards whatever happens.
class CapsLockOn {
 public:
  explicit CapsLockOn(Display* d) : d_(d) {
    XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d_, False);
  }
  ~CapsLockOn() {
    XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
    XSync(d_, False);
  }
  CapsLockOn(const CapsLockOn&) = delete;
  CapsLockOn& operator=(const CapsLockOn&) = delete;

 private:
  Display* d_;
};

TEST_F(InputTest, TextKeepsItsCaseWithCapsLockOn) {
  auto t = start_target();
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  CapsLockOn caps((*ctx)->conn.get());
  ASSERT_NE((*ctx)->poster->modifier_state() & LockMask, 0u);
  t->clear_log();
  // Letters on the keyboard and letters typed through borrowed keys, both cases of each.
  const std::string expected = "Hi, Zoë! éÉ àÀ жЖ ωΩ ÿ 1+1";
  platform::KeyEvent k;
  k.text = u"Hi, Zoë! éÉ àÀ жЖ ωΩ ÿ 1+1";
  ASSERT_TRUE(plat().events().post_key_event(k).has_value());
  std::string typed;
  ASSERT_TRUE(eventually([&] {
    typed.clear();
    for (auto& l : t->events("key_press"))
      if (l.get("name").find("Shift") == std::string::npos) typed += l.get("text");
    return typed.size() >= expected.size();
  })) << typed;
  EXPECT_EQ(typed, expected);
}

TEST_F(InputTest, TextWithMoreDistinctCharactersThanSpareKeycodes) {
  auto t = start_target();
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  const auto spares = platform::x11::KeyboardMap::read((*ctx)->conn.get()).spare_keycodes().size();
  // More distinct missing characters than there are spare keycodes: typed in rounds.
  std::u16string text;
  std::string expected;
  for (std::size_t i = 0; i < spares + 10; ++i) {
    const char16_t cp = static_cast<char16_t>(0x4E00 + i);
    text.push_back(cp);
    expected += static_cast<char>(0xE0 | (cp >> 12));
    expected += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    expected += static_cast<char>(0x80 | (cp & 0x3F));
  }
  t->clear_log();
  platform::KeyEvent k;
  k.text = text;
  ASSERT_TRUE(plat().events().post_key_event(k).has_value());
  std::string typed;
  ASSERT_TRUE(eventually([&] {
    typed.clear();
    for (auto& l : t->events("key_press")) typed += l.get("text");
    return typed.size() >= expected.size();
  })) << typed.size()
      << " of " << expected.size() << ": " << typed;
  EXPECT_EQ(typed, expected);
}

TEST_F(InputTest, KeyMissingFromTheKeymapIsTypedThroughABorrowedKeycode) {
  auto t = start_target();
  auto ctx = plat().thread_context();
  ASSERT_TRUE(ctx);
  const auto spares_before = platform::x11::KeyboardMap::read((*ctx)->conn.get()).spare_keycodes();
  t->clear_log();
  tap_key(platform::keycode::f13);  // this server's keymap stops at F12
  ASSERT_TRUE(t->wait_for("key_release"));
  EXPECT_EQ(t->events("key_press")[0].get("name"), "F13");
  EXPECT_EQ(t->events("key_release")[0].get("name"), "F13");
  EXPECT_EQ(platform::x11::KeyboardMap::read((*ctx)->conn.get()).spare_keycodes(), spares_before);
}

TEST_F(InputTest, UnknownKeyCodeIsRefusedAndNothingIsPosted) {
  platform::KeyEvent k;
  k.keycode = 0x34;  // no key has this code
  auto r = plat().events().post_key_event(k);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), platform::PostError::event_unavailable);

  platform::MouseEvent m;
  m.type = EventType::other_mouse_down;
  m.button = 7;
  EXPECT_FALSE(plat().events().post_mouse_event(m).has_value());
}

}  // namespace
}  // namespace x11test
