// The key tools, "type_text" and "wait" on the simulated desktop.
#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <string>

#include "base/utf8.h"
#include "tools/builtins/key_tap.h"
#include "tools/builtins/type_text.h"
#include "tools_fixture.h"

namespace {

using namespace tools_test;
using platform::KeyEvent;
using platform::Permission;
using platform::sim::Call;
using tools::ToolResult;
namespace key_tap = tools::builtins::key_tap;

class KeyToolsTest : public ToolsTest {
 protected:
  ToolResult run(std::string_view tool, Json args) {
    return executor().invoke(tool, std::nullopt, std::move(args));
  }
};

TEST(KeyResolution, CodeThenKeyThenCodeAsLabel) {
  const std::pair<Json, std::optional<int>> cases[] = {
      {{{"key", "a"}}, 0},
      {{{"key", "A"}}, 0},
      {{{"key", "enter"}}, {}},
      {{{"key", "Enter"}}, 36},
      {{{"key", "A"}, {"code", "KeyB"}}, 11},
      {{{"code", "vk_1b"}}, {}},
      {{{"code", "vk_1b"}, {"key", "Escape"}}, 53},
      {{{"code", "vk_1b"}, {"key", "Escape"}, {"vk_code", 27}}, 53},
      {{{"code", "Delete"}}, 117},
      {{{"code", "Enter"}}, 36},
      {{{"code", "Command"}, {"key", "Q"}}, 12},  // a key wins over a code that is only a label
      {{{"code", "ShiftRight"}}, 56},
      {{{"code", "ControlRight"}}, 59},
      {{{"code", "AltRight"}}, 58},
      {{{"code", "MetaRight"}}, 55},
      {{{"code", "Digit1"}}, 18},
      {{{"code", "Digit0"}}, 29},
      {{{"code", "KeyM"}}, 46},
      {{{"code", "keym"}}, {}},
      {{{"code", "F12"}}, 111},
      {{{"code", "ArrowUp"}}, 126},
      {{{"code", "Backquote"}}, 50},
      {{{"key", "Ctrl"}}, {}},
      {{{"key", "Esc"}}, {}},
      {{{"key", " "}}, 49},
      {{{"key", "!"}}, {}},
      {{{"key", "é"}}, {}},
      {{{"key", "Option"}}, 58},
      {{{"key", "Super"}}, 55},
      {{{"key", 5}, {"code", 6}}, {}},
      {{{"code", 5}, {"key", "B"}}, 11},
      {nullptr, {}},
      {Json::array({"a"}), {}},
  };
  for (const auto& [args, code] : cases) {
    auto got = key_tap::resolve_key_code(args);
    if (code)
      EXPECT_EQ(got, std::optional<platform::VirtualKey>(static_cast<platform::VirtualKey>(*code)))
          << args;
    else
      EXPECT_FALSE(got.has_value()) << args;
  }
}

TEST(KeyResolution, TablesHaveExactlyTheirEntries) {
  int codes = 0;
  for (char c = 'A'; c <= 'Z'; ++c)
    codes += key_tap::map_code_macos(std::string("Key") + c).has_value();
  for (char c = '0'; c <= '9'; ++c)
    codes += key_tap::map_code_macos(std::string("Digit") + c).has_value();
  for (const char* n :
       {"Equal",     "Minus",      "BracketRight", "BracketLeft", "Quote",       "Semicolon",
        "Backslash", "Comma",      "Slash",        "Period",      "Backquote",   "Enter",
        "Tab",       "Space",      "Backspace",    "Escape",      "MetaLeft",    "MetaRight",
        "ShiftLeft", "ShiftRight", "AltLeft",      "AltRight",    "ControlLeft", "ControlRight",
        "F1",        "F2",         "F3",           "F4",          "F5",          "F6",
        "F7",        "F8",         "F9",           "F10",         "F11",         "F12",
        "ArrowLeft", "ArrowRight", "ArrowDown",    "ArrowUp"})
    codes += key_tap::map_code_macos(n).has_value();
  EXPECT_EQ(codes, 76);
  EXPECT_FALSE(key_tap::map_code_macos("Delete").has_value());
  EXPECT_FALSE(key_tap::map_code_macos("F13").has_value());

  int chars = 0;
  for (int b = 0; b < 256; ++b)
    chars += key_tap::map_single_char_macos(std::string(1, static_cast<char>(b))).has_value();
  EXPECT_EQ(chars, 48 + 26);  // lower-case letters fold onto the upper-case ones
  EXPECT_EQ(key_tap::map_single_char_macos("\\"), 42);
  EXPECT_EQ(key_tap::map_named_key_macos("Delete"), 117);
  EXPECT_EQ(key_tap::map_named_key_macos("F1"), 122);
  EXPECT_FALSE(key_tap::map_named_key_macos("A").has_value());
}

TEST(KeyModifiers, OnlyJsonTrueCounts) {
  EXPECT_EQ(key_tap::modifier_mask(Json{{"modifiers", {{"meta", true}}}}), 0x100000u);
  EXPECT_EQ(key_tap::modifier_mask(Json{{"modifiers", {{"meta", 1}, {"ctrl", "true"}}}}), 0u);
  EXPECT_EQ(key_tap::modifier_mask(Json{
                {"modifiers", {{"alt", true}, {"ctrl", true}, {"shift", true}, {"meta", true}}}}),
            0x40000u | 0x20000u | 0x80000u | 0x100000u);
  EXPECT_EQ(key_tap::modifier_mask(Json{{"modifiers", "shift"}}), 0u);
}

TEST_F(KeyToolsTest, TapCarriesTheModifiersAsFlagsOnBothEvents) {
  ToolResult r = run("key_tap", {{"key", "C"}, {"modifiers", {{"meta", true}}}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data, (Json{{"status", "tapped"}}));
  auto keys = sim->key_events();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], (KeyEvent{8, true, 0x100000u, {}}));
  EXPECT_EQ(keys[1], (KeyEvent{8, false, 0x100000u, {}}));

  sim->clear_posted();
  ASSERT_TRUE(run("key_tap", {{"key", "a"}}).success);
  keys = sim->key_events();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].flags, 0u);  // flags replaced: a plain tap carries none
}

TEST_F(KeyToolsTest, DownAndUpPostOneEventWithoutTouchingFlags) {
  ToolResult down = run("key_down", {{"code", "ShiftLeft"}, {"modifiers", {{"ctrl", true}}}});
  ToolResult up = run("key_up", {{"code", "ShiftLeft"}});
  ToolResult lone_up = run("key_up", {{"key", "Z"}});
  EXPECT_EQ(down.data, (Json{{"status", "down"}}));
  EXPECT_EQ(up.data, (Json{{"status", "up"}}));
  EXPECT_EQ(lone_up.data, (Json{{"status", "up"}}));
  auto keys = sim->key_events();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], (KeyEvent{56, true, std::nullopt, {}}));
  EXPECT_EQ(keys[1], (KeyEvent{56, false, std::nullopt, {}}));
  EXPECT_EQ(keys[2], (KeyEvent{6, false, std::nullopt, {}}));
}

TEST_F(KeyToolsTest, FailuresPostNothingOrReleaseWhatWasPressed) {
  for (std::string_view tool : {"key_tap", "key_down", "key_up"}) {
    EXPECT_EQ(run(tool, {{"key", "enter"}}).error_code, "INVALID_ARGUMENT") << tool;
    EXPECT_EQ(run(tool, nullptr).error_code, "INVALID_ARGUMENT") << tool;
  }
  sim->set_permission(Permission::accessibility, false);
  for (std::string_view tool : {"key_tap", "key_down", "key_up", "type_text"})
    EXPECT_EQ(run(tool, {{"key", "A"}, {"text", "x"}}).error_code,
              "ACCESSIBILITY_PERMISSION_DENIED")
        << tool;
  EXPECT_TRUE(sim->posted().empty());
  sim->set_permission(Permission::accessibility, true);

  sim->fail_call(Call::create_event_source);
  EXPECT_EQ(run("key_down", {{"key", "A"}}).error_code, "CG_EVENT_FAILED");
  EXPECT_TRUE(sim->posted().empty());

  // The release of a tap fails once: the press is not left held.
  sim->fail_call(Call::create_event, 2);
  ToolResult r = run("key_tap", {{"key", "A"}, {"modifiers", {{"shift", true}}}});
  EXPECT_EQ(r.error_code, "CG_EVENT_FAILED");
  EXPECT_EQ(r.data, Json::object());
  auto keys = sim->key_events();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].down);
  EXPECT_EQ(keys[1], (KeyEvent{0, false, 0x20000u, {}}));

  sim->clear_posted();
  sim->fail_call(Call::create_event, 2);
  r = run("type_text", {{"text", "hi"}});
  EXPECT_EQ(r.error_code, "CG_EVENT_FAILED");
  keys = sim->key_events();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_FALSE(keys[1].down);
  EXPECT_EQ(keys[1].text, u"hi");
}

TEST_F(KeyToolsTest, TypeTextSendsTheWholeTextOnOnePressAndRelease) {
  EXPECT_EQ(run("type_text", {{"text", ""}}).error_code, "INVALID_ARGUMENT");
  EXPECT_EQ(run("type_text", {{"text", 5}}).error_code, "INVALID_ARGUMENT");
  EXPECT_EQ(run("type_text", Json::object()).error_code, "INVALID_ARGUMENT");
  EXPECT_TRUE(sim->posted().empty());

  ToolResult r = run("type_text", {{"text", " "}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data, (Json{{"status", "typed"}}));
  ASSERT_TRUE(run("type_text", {{"text", "a😀é"}}).success);
  auto keys = sim->key_events();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], (KeyEvent{0, true, std::nullopt, u" "}));
  EXPECT_EQ(keys[1], (KeyEvent{0, false, std::nullopt, u" "}));
  EXPECT_EQ(keys[2].text, (std::u16string{u'a', 0xD83D, 0xDE00, 0x00E9}));
  EXPECT_EQ(keys[3].text, keys[2].text);
}

TEST_F(KeyToolsTest, TypeTextRefusesControlCharactersItCannotType) {
  // A keyboard has no key for these: the whole text is refused, nothing typed.
  const std::string texts[] = {"ring\a", "esc\x1b[A", "del\x7f", std::string("nul\0x", 5),
                               "c1\xc2\x85"};
  for (const std::string& text : texts)
    EXPECT_EQ(run("type_text", {{"text", text}}).error_code, "INVALID_ARGUMENT") << text;
  EXPECT_TRUE(sim->posted().empty());
  // Tab, line breaks and backspace have keys of their own.
  ToolResult r = run("type_text", {{"text", "a\tb\r\nc\b"}});
  ASSERT_TRUE(r.success) << r.error_code.value_or("");
  EXPECT_EQ(sim->key_events().front().text, u"a\tb\r\nc\b");
}

TEST(Utf16, InvalidBytesBecomeReplacementCharacters) {
  using base::utf8_to_utf16;
  EXPECT_EQ(utf8_to_utf16("a\xff"
                          "b"),
            (std::u16string{u'a', 0xFFFD, u'b'}));
  // A sequence cut short is one replacement, as everywhere else UTF-8 is repaired.
  EXPECT_EQ(utf8_to_utf16("\xe2\x82"), (std::u16string{0xFFFD}));
  EXPECT_EQ(utf8_to_utf16("\xed\xa0\x80"),
            (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));  // an encoded surrogate
}

TEST_F(KeyToolsTest, WaitSleepsTheRequestedTime) {
  const auto before = clock->now();
  ToolResult r = run("wait", {{"ms", 250}});
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.data, (Json{{"waited_ms", 250}}));
  EXPECT_GE(r.latency_ms, 250u);
  EXPECT_EQ(clock->now() - before, std::chrono::milliseconds(250));

  r = run("wait", {{"ms", 0}});
  EXPECT_EQ(r.data, (Json{{"waited_ms", 0}}));
  EXPECT_EQ(r.latency_ms, 0u);

  const auto still = clock->now();
  for (const Json& ms : {Json(250.0), Json(1e3), Json(-1), Json("250"), Json(nullptr)})
    EXPECT_EQ(run("wait", {{"ms", ms}}).error_code, "INVALID_ARGUMENT") << ms;
  EXPECT_EQ(run("wait", Json::object()).error_code, "INVALID_ARGUMENT");
  EXPECT_EQ(clock->now(), still);
}

TEST_F(KeyToolsTest, TheCallersStopEndsAWaitAtOnce) {
  clock->set_mode(SimClock::Mode::manual);
  tools::ToolExecutor exec = executor();
  std::stop_source stop;
  exec.stop = stop.get_token();
  const auto before = clock->now();
  auto waited = std::async(std::launch::async, [&] {
    return exec.invoke("wait", std::nullopt, {{"ms", 10'000}});
  });
  ASSERT_TRUE(clock->wait_for_waiters(1));
  clock->advance(std::chrono::milliseconds(100));
  stop.request_stop();
  const ToolResult r = waited.get();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_code, "CANCELLED");
  EXPECT_EQ(r.data, Json::object());
  EXPECT_EQ(r.latency_ms, 100u);
  EXPECT_EQ(clock->now() - before, std::chrono::milliseconds(100));

  // Once stopped, a wait ends at once; a 0 ms wait still succeeds.
  EXPECT_EQ(exec.invoke("wait", std::nullopt, {{"ms", 5}}).error_code, "CANCELLED");
  EXPECT_TRUE(exec.invoke("wait", std::nullopt, {{"ms", 0}}).success);
  EXPECT_EQ(clock->now() - before, std::chrono::milliseconds(100));
}

}  // namespace
