// Hook messages into recorded events: keys by the key table, window-relative coordinates,
// window identity, the hotkey test, delta completion and the event reports.
#include "recording/translate.h"

#include "recording_fixture.h"

namespace recording {
namespace {

using namespace recording::testing;

struct KeyCase {
  std::uint16_t keycode;
  RecordedModifiers mods;
  std::optional<std::string> code, key, text;
};

TEST(TranslateKey, KeyTableWithShiftAndCommandModifiers) {
  SimPlatform sim;
  const RecordedModifiers none, shift{.shift = true}, cmd{.meta = true},
      ctrl_shift{.ctrl = true, .shift = true};
  const KeyCase cases[] = {
      {0, none, "KeyA", "a", "a"},
      {0, shift, "KeyA", "A", "A"},
      {0, cmd, "KeyA", "a", std::nullopt},
      {18, shift, "Digit1", "!", "!"},
      {19, shift, "Digit2", "@", "@"},
      {39, shift, "Quote", "\"", "\""},
      {36, none, "Enter", "Enter", "\n"},
      {48, none, "Tab", "Tab", "\t"},
      {49, none, "Space", " ", " "},
      {49, ctrl_shift, "Space", " ", std::nullopt},
      {122, none, "F1", "F1", std::nullopt},
      {100, none, "F8", "F8", std::nullopt},
      {126, none, "ArrowUp", "ArrowUp", std::nullopt},
      {56, shift, "ShiftLeft", "Shift", std::nullopt},
      {59, none, "ControlLeft", "Control", std::nullopt},
      {10, none, std::nullopt, std::nullopt, std::nullopt},
      {105, none, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = build_recorded_event_from_macos_hook(sim, Key{c.keycode, true, false, c.mods, 0, 9});
    EXPECT_EQ(e.event_type, "key.down");
    EXPECT_EQ(e.code, c.code) << c.keycode;
    EXPECT_EQ(e.key, c.key) << c.keycode;
    EXPECT_EQ(e.text, c.text) << c.keycode;
    EXPECT_EQ((*e.data)["keycode"], c.keycode);
    EXPECT_EQ(e.modifiers, c.mods);
    EXPECT_EQ(e.time_ms, 9u);
  }
  auto up = build_recorded_event_from_macos_hook(sim, Key{0, false, false, none, 0, 1});
  EXPECT_EQ(up.event_type, "key.up");
}

TEST(TranslateKey, TheSymbolTheDesktopReportedDecidesKeyAndTextAndIsKept) {
  SimPlatform sim;
  struct SymCase {
    const char* name;
    std::uint16_t keycode;
    std::uint32_t keysym;
    RecordedModifiers mods;
    std::optional<std::string> code, key, text;
  };
  const RecordedModifiers none, ctrl{.ctrl = true};
  const SymCase cases[] = {
      {"AltGr+Q on a German layout", 12, '@', none, "KeyQ", "@", "@"},
      {"the French é key, no virtual key", kNoKeycode, 0xe9, none, std::nullopt, "é", "é"},
      {"a Unicode keysym", kNoKeycode, 0x010020ac, none, std::nullopt, "€", "€"},
      {"Home", 115, 0xff50, none, "Home", "Home", std::nullopt},
      {"Page Down", 121, 0xff56, none, "PageDown", "PageDown", std::nullopt},
      {"Insert", 114, 0xff63, none, "Insert", "Insert", std::nullopt},
      {"keypad 1", 83, 0xffb1, none, "Numpad1", "1", std::nullopt},
      {"Caps Lock", 57, 0xffe5, none, "CapsLock", "CapsLock", std::nullopt},
      {"AltGr itself", 61, 0xfe03, none, "AltRight", "AltGraph", std::nullopt},
      {"Ctrl+C types nothing", 8, 'c', ctrl, "KeyC", "c", std::nullopt},
      {"Enter keeps its line feed", 36, 0xff0d, none, "Enter", "Enter", "\n"},
  };
  for (const auto& c : cases) {
    Key k{c.keycode, true, false, c.mods, 0, 9, c.keysym, 24, 0x80};
    auto e = build_recorded_event_from_macos_hook(sim, k);
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.key, c.key) << c.name;
    EXPECT_EQ(e.text, c.text) << c.name;
    EXPECT_EQ((*e.data)["keysym"], c.keysym) << c.name;
    EXPECT_EQ((*e.data)["x_keycode"], 24) << c.name;
    EXPECT_EQ((*e.data)["x_state"], 0x80) << c.name;
    EXPECT_EQ((*e.data)["keycode"], c.keycode == kNoKeycode ? Json() : Json(c.keycode)) << c.name;
  }
}

TEST(TranslateMouse, WheelTurnsAreRecordedWithTheirClicks) {
  SimPlatform sim;
  sim.add_window({.number = 3, .pid = 31, .owner = "App", .frame = {100, 100, 50, 50}});
  MouseWheel w{110, 120, 0, -2, {}, 31, 7};
  auto e = build_recorded_event_from_macos_hook(sim, w);
  EXPECT_EQ(e.event_type, "mouse.wheel");
  EXPECT_EQ(e.coords, (RecordedCoords{10, 20, 110, 120}));
  EXPECT_EQ((*e.data)["wheel_dx"], 0);
  EXPECT_EQ((*e.data)["wheel_dy"], -2);
  EXPECT_EQ((*e.data)["window_pid"], 31);
}

TEST(TranslateMouse, WindowLookupAtTheRoundedPointKeepsTheExactPosition) {
  SimPlatform sim;
  sim.add_window(
      {.number = 3, .pid = 31, .owner = "  ", .title = "T", .frame = {101, -21, 50, 50}});
  MouseDown m;
  m.button = "right";
  m.x = 100.5;
  m.y = -20.5;
  m.pid = 31;
  auto e = build_recorded_event_from_macos_hook(sim, m);
  EXPECT_EQ(e.event_type, "mouse.down");
  EXPECT_EQ(e.button, "right");
  EXPECT_EQ(e.coords, (RecordedCoords{-0.5, 0.5, 100.5, -20.5}));
  EXPECT_EQ((*e.data)["coord_space"], "window_rect");
  EXPECT_EQ((*e.data)["window_exe"], nullptr);  // blank after trimming
  EXPECT_EQ((*e.data)["window_title"], "T");

  MouseUp nowhere;
  nowhere.button = "left";
  nowhere.x = 1500;
  nowhere.y = 900;
  nowhere.pid = 0;
  auto n = build_recorded_event_from_macos_hook(sim, nowhere);
  EXPECT_EQ(n.event_type, "mouse.click");
  EXPECT_EQ((*n.data)["coord_space"], "screen");
  EXPECT_FALSE(n.coords->window_x);
  EXPECT_EQ((*n.data)["window_pid"], nullptr);
  nowhere.pid = 77;
  EXPECT_EQ((*build_recorded_event_from_macos_hook(sim, nowhere).data)["window_pid"], 77);

  auto mv = build_recorded_event_from_macos_hook(sim, MouseMove{{110, -10, 4, -2, {}, 0, 3}});
  EXPECT_EQ((*mv.data)["delta_x"], 4);
  EXPECT_EQ((*mv.data)["delta_y"], -2);
  EXPECT_FALSE(mv.button);
}

TEST(HotkeyMatch, RecordedEventsAgainstCanonicalHotkeys) {
  auto key_ev = [](std::string type, std::optional<std::string> code,
                   std::optional<std::string> key, std::optional<RecordedModifiers> mods) {
    RecordedEvent e{type, "t", 0};
    e.code = code;
    e.key = key;
    e.modifiers = mods;
    return e;
  };
  const RecordedModifiers none, ctrl_alt{.alt = true, .ctrl = true},
      ctrl_alt_meta{.alt = true, .ctrl = true, .meta = true}, shift{.shift = true};
  RecordedEvent middle{"mouse.down", "t", 0};
  middle.button = "middle";
  RecordedEvent move = middle;
  move.event_type = "mouse.move";
  struct Case {
    RecordedEvent e;
    std::optional<std::string> hotkey;
    bool match;
  };
  const Case cases[] = {
      {key_ev("key.down", "KeyK", "k", ctrl_alt), "CTRL+ALT+K", true},
      {key_ev("key.down", "KeyK", "k", ctrl_alt_meta), "CTRL+ALT+K", false},
      {key_ev("key.up", "F6", "F6", none), "F6", true},
      {key_ev("key.down", "F6", "F6", shift), "F6", false},
      {key_ev("key.down", "F7", "F7", std::nullopt), "F6+F7", true},
      {key_ev("key.down", "F7", "F7", std::nullopt), "CTRL+F7", false},
      {key_ev("key.down", std::nullopt, "q", none), "Q", true},
      {key_ev("key.down", std::nullopt, "F8", none), "F8", false},
      {key_ev("key.down", "Escape", std::nullopt, none), "ESC", true},
      {key_ev("key.down", "KeyA", "a", none), std::nullopt, false},
      {key_ev("key.down", "KeyA", "a", none), "CTRL", false},
      {middle, "MOUSE_MIDDLE", true},
      {move, "MOUSE_MIDDLE", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches_start_stop_hotkey_recorded_event_macos(c.e, c.hotkey), c.match)
        << c.e.event_type << " " << c.e.code.value_or("-") << " vs " << c.hotkey.value_or("none");
  EXPECT_EQ(event_mouse_button_token("x2"), "MOUSE_X2");
  EXPECT_FALSE(event_mouse_button_token("Left"));
}

TEST(AppendEvent, CompletesMissingDeltasAndReportsAllButMoves) {
  testsupport::TempDir tmp;
  framework::fake::FakeApp app(tmp.path());
  RecordingSession s{.session_id = "s", .run_id = 1000000};
  RecordedEvent a{"mouse.move", "t", 1, RecordedCoords{10, 10, 500, 500}};
  a.data = Json{{"source", "hook"}};
  append_event_locked(app, s, a);
  RecordedEvent b{"mouse.move", "t", 2, RecordedCoords{13.4, 7.5, 600, 600}};
  append_event_locked(app, s, b);
  EXPECT_EQ((*s.events[1].data)["delta_x"], 3);
  EXPECT_EQ((*s.events[1].data)["delta_y"], -3);  // -2.5 rounds away from zero
  RecordedEvent c{"mouse.move", "t", 3, RecordedCoords{std::nullopt, std::nullopt, 590, 601}};
  c.data = Json(5);
  append_event_locked(app, s, c);
  EXPECT_EQ(*s.events[2].data, (Json{{"delta_x", -10}, {"delta_y", 1}}));
  EXPECT_TRUE(ui_traces(app).empty());

  RecordedEvent k{"key.down", "t", 4};
  k.key = "p";
  append_event_locked(app, s, k);
  auto traces = ui_traces(app);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]["event"], "recording.event");
  EXPECT_EQ(traces[0]["payload"]["event"]["key"], "p");
  EXPECT_EQ(traces[0]["payload"]["run_id"], 1000000);
}

}  // namespace
}  // namespace recording
