// The page/back-end contract: the command table's export is the file the interface's bridge
// is checked against (ui/src/bridge/contract.json). A row added, removed or changed here
// without that file, or a bridge call without a row, fails one of the two sides' tests.
// PAVRO_UPDATE_CONTRACT=1 writes the file anew from the table.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/command.h"
#include "page_calls.h"
#include "shell/commands.h"
#include "shell/contract.h"

namespace {

TEST(ContractTest, TheCommittedContractIsTheTablesExport) {
  framework::Json fresh = shell::command_contract(shell::application_commands());
  std::string text = fresh.dump(2) + "\n";
  const char* update = std::getenv("PAVRO_UPDATE_CONTRACT");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(PAVRO_CONTRACT_FILE) << text;
  }
  std::ifstream in(PAVRO_CONTRACT_FILE);
  ASSERT_TRUE(in) << PAVRO_CONTRACT_FILE << " is missing";
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), text)
      << "The command table and " << PAVRO_CONTRACT_FILE
      << " differ: run this test with PAVRO_UPDATE_CONTRACT=1 to write the table's export, "
         "then make the interface's bridge agree (scripts/ui-test checks it)";
}

TEST(ContractTest, RowsExportTheirArgumentsInDecodingOrder) {
  framework::Json contract = shell::command_contract(shell::application_commands());
  auto row = [&](std::string_view name) {
    for (const auto& c : contract["commands"]) {
      if (c["name"] == name) return c;
    }
    return framework::Json();
  };
  EXPECT_EQ(row("get_window_guard_for_point")["args"].dump(),
            R"([{"key":"x","required":true,"kind":"integer"},)"
            R"({"key":"y","required":true,"kind":"integer"}])");
  EXPECT_EQ(row("stop_click")["args"].dump(),
            R"([{"key":"source","required":false,"kind":"string"}])");
  EXPECT_EQ(row("submit_fx_capture_rect")["callers"].dump(), R"(["new","fx_overlay"])");
  EXPECT_EQ(row("open_mini_window")["callers"].dump(), R"(["new"])");
  EXPECT_EQ(row("check_update")["mode"], "async");
  // The host's own commands, the three the page once called and were refused among them.
  std::vector<std::string> host;
  for (const auto& c : contract["host"]) host.push_back(c["name"]);
  for (std::string_view name :
       {"plugin:window|hide", "plugin:window|set_shadow", "plugin:window|set_decorations"}) {
    EXPECT_NE(std::find(host.begin(), host.end(), name), host.end()) << name;
  }
  EXPECT_EQ(std::find(host.begin(), host.end(), "plugin:window|set_title"), host.end());
}

// Whether `value` has the answer shape `shape` (the grammar of shell::answer_shape).
bool fits(std::string_view shape, const framework::Json& value) {
  // Alternatives: split at the top-level "|".
  int depth = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = shape[i];
    if (c == '<' || c == '{') ++depth;
    if (c == '>' || c == '}') --depth;
    if (c == '|' && depth == 0)
      return fits(shape.substr(0, i), value) || fits(shape.substr(i + 1), value);
  }
  if (shape == "any") return true;
  if (shape == "null") return value.is_null();
  if (shape == "boolean") return value.is_boolean();
  if (shape == "number") return value.is_number();
  if (shape == "string") return value.is_string();
  if (shape == "array") return value.is_array();
  if (shape == "object") return value.is_object();
  if (shape.starts_with("array<") && shape.ends_with(">")) {
    if (!value.is_array()) return false;
    std::string_view element = shape.substr(6, shape.size() - 7);
    return std::all_of(value.begin(), value.end(), [&](const auto& e) { return fits(element, e); });
  }
  if (shape.starts_with("object{") && shape.ends_with("}")) {
    if (!value.is_object()) return false;
    std::string_view keys = shape.substr(7, shape.size() - 8);
    while (!keys.empty()) {
      std::size_t comma = keys.find(',');
      if (!value.contains(std::string(keys.substr(0, comma)))) return false;
      keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 1);
    }
    return true;
  }
  ADD_FAILURE() << "not an answer shape: " << shape;
  return false;
}

TEST(ContractTest, AnswerShapesTellAnswersApart) {
  using framework::Json;
  struct Case {
    const char* shape;
    Json value;
    bool fits;
  };
  const Case cases[] = {
      {"null", nullptr, true},
      {"null", Json::object(), false},
      {"string|null", nullptr, true},
      {"string|null", "linux", true},
      {"string|null", 1, false},
      {"number", 1.5, true},
      {"boolean", 0, false},
      {"object{x,y}", Json{{"x", 1}, {"y", 2}, {"z", 3}}, true},
      {"object{x,y}", Json{{"x", 1}}, false},
      {"object|null", Json::array(), false},
      {"array<object{hotkey,reason}>", Json::array(), true},
      {"array<object{hotkey,reason}>", Json::array({Json{{"hotkey", "F8"}}}), false},
      {"string|object", Json{{"ScreenPoint", Json::object()}}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fits(c.shape, c.value), c.fits) << c.shape << " " << c.value;
}

// Every row and every host command has its answer described, and no description is left
// over from a command that is gone.
TEST(ContractTest, EveryCommandHasItsAnswerDescribed) {
  shell::CommandTable table = shell::application_commands();
  std::set<std::string, std::less<>> names;
  for (const std::string& name : table.names()) names.insert(name);
  for (std::string_view name : framework::kHostCommands) names.insert(std::string(name));
  for (const std::string& name : names) EXPECT_TRUE(shell::answer_shape(name)) << name;
  for (std::string_view name : shell::described_answers()) {
    EXPECT_TRUE(names.contains(name)) << name << " is described but no command has that name";
  }
}

class ContractAnswerTest : public shell_test::PageCallTest {};

// The described shapes are what the rows answer: every command that can run here without
// side effects beyond this test's own shell is called and its answer checked.
TEST_F(ContractAnswerTest, WhatTheRowsAnswerHasTheDescribedShape) {
  using framework::Json;
  const std::pair<const char*, Json> calls[] = {
      {"get_config", Json::object()},
      {"set_config", Json::object()},
      {"get_status", Json::object()},
      {"stop_click", Json::object()},
      {"stop_panic", Json::object()},
      {"get_run_state", Json::object()},
      {"list_intents", Json::object()},
      {"get_current_intent", Json::object()},
      {"get_intent_summary", Json::object()},
      {"set_current_intent", Json{{"intentId", "steady_click"}}},
      {"get_target_spec", Json::object()},
      {"set_target_spec", Json{{"spec", {{"ScreenPoint", {{"x", 5}, {"y", 6}}}}}}},
      {"get_target_spec", Json::object()},
      {"get_strategy", Json::object()},
      {"list_strategies", Json::object()},
      {"list_screens", Json::object()},
      {"get_window_guard_for_point", Json{{"x", -5}, {"y", 10}}},
      {"cancel_pick_target", Json::object()},
      {"stop_runtime_task", Json::object()},
      {"set_hotkey_capture_mode", Json{{"enabled", false}}},
      {"take_hotkey_register_failures", Json::object()},
      {"show_fx_capture_overlay", Json::object()},
      {"submit_fx_capture_rect", Json{{"rect", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}}}},
      {"hide_fx_capture_overlay", Json::object()},
      {"get_platform", Json::object()},
      {"get_os_version", Json::object()},
      {"get_install_channel", Json::object()},
      {"get_function_key_mode", Json::object()},
      {"get_cursor_position", Json::object()},
      {"check_accessibility_permission", Json::object()},
      {"check_screen_recording_permission", Json::object()},
      {"check_input_monitoring_permission", Json::object()},
      {"request_accessibility_permission", Json::object()},
      {"delete_template", Json{{"templateRef", "templates/never-made.png"}}},
      {"updater_configured", Json::object()},
      {"feedback_configured", Json::object()},
      {"usage_analytics_enabled", Json::object()},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    shell_test::Answer answer = call(name, args);
    ASSERT_TRUE(answer.ok) << answer.text;
    auto shape = shell::answer_shape(name);
    ASSERT_TRUE(shape);
    EXPECT_TRUE(fits(*shape, answer.value)) << *shape << " does not describe " << answer.text;
  }
}

}  // namespace
