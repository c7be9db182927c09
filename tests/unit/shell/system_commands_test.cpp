#include "shell/commands_system.h"

#include <cmath>
#include <limits>

#include "page_calls.h"

namespace {

using platform::Permission;
using platform::sim::Call;
using shell_test::PageCallTest;

TEST(FnState, ParsesThePreferenceText) {
  const std::optional<bool> none;
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"1", true},
      {"0", false},
      {"TRUE", true},
      {"true", true},
      {"False", false},
      {"2", true},
      {"-3", true},
      {"+0", false},
      {"00", false},
      {" 1\n", true},
      {"\t0 \n", false},
      {"+", none},
      {"-", none},
      {"", none},
      {"  \n", none},
      {"yes", none},
      {"1.0", none},
      {"+-1", none},
      {"0x1", none},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"12345678901234567890", none},
  };
  for (const auto& [raw, expected] : cases) {
    SCOPED_TRACE("raw: \"" + raw + "\"");
    EXPECT_EQ(shell::parse_fn_state(raw), expected);
  }
}

TEST(ExternalUrl, AcceptsOnlyWebLinksInTheirNormalForm) {
  struct Case {
    std::string url;
    std::string normalised;  // empty: refused with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"HTTPS://example.com", "https://example.com/", ""},
      {"http://example.com/a?b=1#c", "http://example.com/a?b=1#c", ""},
      {"  https://example.com/x \n", "https://example.com/x", ""},
      {"mailto:someone@example.com", "", "unsupported url scheme"},
      {"file:///etc/passwd", "", "unsupported url scheme"},
      {"javascript:alert(1)", "", "unsupported url scheme"},
      {"example.com/page", "", "invalid external url: relative URL without a base"},
      {"", "", "invalid external url: relative URL without a base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto link = shell::external_url(c.url);
    if (c.normalised.empty()) {
      ASSERT_FALSE(link);
      EXPECT_EQ(link.error(), c.error);
    } else {
      ASSERT_TRUE(link) << link.error();
      EXPECT_EQ(*link, c.normalised);
    }
  }
  // A web scheme with nothing a parser can use is an invalid URL, with the parser's reason.
  auto broken = shell::external_url("http://");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("invalid external url: ")) << broken.error();
  EXPECT_GT(broken.error().size(), std::string("invalid external url: ").size());
}

TEST(CursorPosition, TruncatesTowardZeroAndClamps) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  const std::vector<std::pair<platform::Point, std::pair<std::int32_t, std::int32_t>>> cases = {
      {{10.7, -3.2}, {10, -3}},
      {{-0.9, 0.9}, {0, 0}},
      {{std::nan(""), 5}, {0, 5}},
      {{1e12, -1e12}, {max, min}},
      {{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()},
       {max, min}},
  };
  for (const auto& [point, expected] : cases) {
    const auto got = shell::cursor_position(point);
    EXPECT_EQ(std::make_pair(got.x, got.y), expected) << point.x << ", " << point.y;
  }
}

using SystemCommands = PageCallTest;

TEST_F(SystemCommands, PermissionsAnswerWhatThePlatformReports) {
  platform->set_permission(Permission::accessibility, false);
  platform->set_permission(Permission::input_monitoring, true);
  platform->set_permission(Permission::screen_recording, false);
  platform->set_request_grants(Permission::screen_recording, true);

  EXPECT_EQ(call("check_accessibility_permission").value, false);
  EXPECT_EQ(call("check_input_monitoring_permission").value, true);
  EXPECT_EQ(call("check_screen_recording_permission").value, false);
  EXPECT_EQ(platform->request_count(Permission::screen_recording), 0u);

  EXPECT_EQ(call("request_accessibility_permission").value, false);
  EXPECT_EQ(call("request_screen_recording_permission").value, true);
  EXPECT_EQ(platform->request_count(Permission::accessibility), 1u);
  EXPECT_EQ(platform->request_count(Permission::screen_recording), 1u);
}

TEST_F(SystemCommands, ConstantAnswers) {
  struct Case {
    const char* name;
    bool ok;
    nlohmann::json value;
  };
  const std::vector<Case> cases = {
      {"get_platform", true, "linux"},
      {"get_os_version", true, nullptr},
      {"get_install_channel", true, nullptr},
      {"get_mouse_move_tick", false, {{"error_code", "unsupported"}}},
      {"open_accessibility_settings", false,
       "failed to open accessibility settings: there is no accessibility settings page on this "
       "system"},
      {"open_screen_recording_settings", false,
       "failed to open screen recording settings: there is no screen recording settings page "
       "on this system"},
      {"open_input_monitoring_settings", false,
       "failed to open input monitoring settings: there is no input monitoring settings page "
       "on this system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(c.name);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.value);
  }
  EXPECT_TRUE(platform->tool_calls().empty());
}

TEST_F(SystemCommands, FunctionKeysAreStandardWithoutRunningAnything) {
  auto answer = call("get_function_key_mode");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, R"({"platform":"linux","fKeysAreStandard":true})");
  EXPECT_TRUE(platform->tool_calls().empty());
  auto out = printed.take_out();
  EXPECT_NE(std::find(out.begin(), out.end(),
                      "[hotkey][fn-mode] platform=linux, fn_state_raw=, "
                      "f_keys_are_standard=Some(true), read_error="),
            out.end());
}

TEST_F(SystemCommands, CursorPositionFromThePointer) {
  platform->set_pointer({10.7, -3.2});
  auto answer = call("get_cursor_position");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, R"({"x":10,"y":-3})");

  platform->fail_call(Call::pointer_location);
  answer = call("get_cursor_position");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, (nlohmann::json{{"error_code", "permission_denied"}}));
}

TEST_F(SystemCommands, OpenerGetsOnlyCheckedLinksAndTheLogFolder) {
  EXPECT_TRUE(call("open_external_url", {{"url", "HTTPS://example.com/help"}}).ok);
  EXPECT_EQ(call("open_external_url", {{"url", "file:///etc/passwd"}}).value,
            "unsupported url scheme");
  EXPECT_EQ(call("open_external_url", {{"url", "--help"}}).value,
            "invalid external url: relative URL without a base");
  EXPECT_TRUE(call("open_log_dir").ok);

  auto calls = platform->tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "open");
  EXPECT_EQ(calls[0].args, std::vector<std::string>{"https://example.com/help"});
  EXPECT_EQ(calls[1].args, std::vector<std::string>{shell_->logger()->log_dir.string()});

  platform->fail_always(Call::open, "No such file or directory");
  EXPECT_EQ(call("open_external_url", {{"url", "https://example.com"}}).value,
            "failed to open external url: No such file or directory");
  EXPECT_EQ(call("open_log_dir").value, "failed to open log folder: No such file or directory");
}

}  // namespace
