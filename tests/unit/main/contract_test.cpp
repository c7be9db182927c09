// The page/back-end contract: the command table's export is the file the interface's bridge
// is checked against (ui/src/bridge/contract.json). A row added, removed or changed here
// without that file, or a bridge call without a row, fails one of the two sides' tests.
// PAVRO_UPDATE_CONTRACT=1 writes the file anew from the table.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "main/commands.h"
#include "main/contract.h"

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
  const auto& host = contract["host"];
  for (std::string_view name :
       {"plugin:window|hide", "plugin:window|set_shadow", "plugin:window|set_decorations"}) {
    EXPECT_NE(std::find(host.begin(), host.end(), name), host.end()) << name;
  }
  EXPECT_EQ(std::find(host.begin(), host.end(), "plugin:window|set_title"), host.end());
}

}  // namespace
