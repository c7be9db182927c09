// A page's command message is checked before it is parsed into a tree: nesting deep enough
// to exhaust the stack and messages larger than their command allows are refused with a
// clear text, whatever the command's name.
#include <gtest/gtest.h>

#include <string>

#include "framework/command.h"

namespace framework {
namespace {

std::string nested(std::size_t levels, std::string_view cmd = "get_status") {
  std::string args(levels, '[');
  args += std::string(levels, ']');
  return R"({"cmd":")" + std::string(cmd) + R"(","args":{"x":)" + args + "}}";
}

TEST(CommandMessage, ReadsTheNameAndTheArguments) {
  auto m = parse_command_message(R"({"cmd":"set_config","args":{"behavior":{"intervalMs":50}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "set_config");
  EXPECT_EQ(m->args, (nlohmann::json{{"behavior", {{"intervalMs", 50}}}}));
  // No arguments: an empty object; a raw payload: none.
  m = parse_command_message(R"({"cmd":"get_status"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->args, nlohmann::json::object());
  m = parse_command_message(R"({"cmd":"delete_template","bytes":[1,2]})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->args);
  for (const char* bad :
       {"", "[]", "not json", R"({"cmd":5})", R"({"args":{}})", R"({"cmd":"x"} trailing)"}) {
    SCOPED_TRACE(bad);
    auto refused = parse_command_message(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "malformed command message");
  }
}

TEST(CommandMessage, DeepNestingIsRefusedBeforeParsing) {
  // The object around the arguments and the "x" member count: 62 levels of arrays fit.
  EXPECT_TRUE(parse_command_message(nested(kMaxMessageDepth - 2)));
  // 10,000 levels crashed the sanitizer build and 200,000 the release one; the name does
  // not matter, nor does the text being malformed.
  for (std::size_t levels : {kMaxMessageDepth - 1, std::size_t{10'000}, std::size_t{200'000}}) {
    for (std::string_view cmd : {"get_status", "no_such_command"}) {
      auto refused = parse_command_message(nested(levels, cmd));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "command message nested too deeply: more than 64 levels");
    }
  }
  EXPECT_FALSE(parse_command_message(std::string(500'000, '[')));
  // Brackets inside texts are not nesting, escaped quotes included.
  std::string text =
      R"({"cmd":"stop_click","args":{"source":"\"[[[)" + std::string(1000, '[') + R"("}})";
  auto m = parse_command_message(text);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ((*m->args)["source"].get<std::string>().size(), 1004u);
}

TEST(CommandMessage, LargeMessagesNeedTheirCommandsBudget) {
  auto sized = [](std::string_view cmd, std::size_t bytes) {
    std::string head = R"({"cmd":")" + std::string(cmd) + R"(","args":{"source":")";
    std::string tail = R"("}})";
    return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
  };
  MessageBudget budget = [](std::string_view name) -> std::size_t {
    return name == "start_recording_replay" ? 32u << 20 : kMaxMessageBytes;
  };
  EXPECT_TRUE(parse_command_message(sized("stop_click", kMaxMessageBytes), budget));
  auto refused = parse_command_message(sized("stop_click", 10u << 20), budget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "command message too large: 10485760 bytes, at most 1048576");
  EXPECT_TRUE(parse_command_message(sized("start_recording_replay", 10u << 20), budget));
  EXPECT_FALSE(parse_command_message(sized("start_recording_replay", 33u << 20), budget));
  // The larger budget needs the name first, as the bridge writes it.
  std::string late_name = R"({"args":{"source":")" + std::string(2u << 20, 'a') +
                          R"("},"cmd":"start_recording_replay"})";
  EXPECT_FALSE(parse_command_message(late_name, budget));
  // Without a budget every command has the default.
  EXPECT_FALSE(parse_command_message(sized("start_recording_replay", 2u << 20)));
}

}  // namespace
}  // namespace framework
