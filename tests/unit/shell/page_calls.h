// A started shell with the application's command table, called as the main window's page
// would call it.
#pragma once

#include <future>
#include <optional>
#include <string>

#include "shell/commands.h"
#include "shell/dispatcher.h"
#include "shell_fixture.h"

namespace shell_test {

// What a command answered: ok with a JSON value, or an error value.
struct Answer {
  bool ok = false;
  nlohmann::json value;
  std::string text;  // as sent, members in their order
};

class PageCallTest : public ShellTest {
 protected:
  void SetUp() override {
    started();
    dispatcher.emplace(*shell_, shell::application_commands());
  }
  void TearDown() override { dispatcher.reset(); }

  // Calls `name` from the main window; fails the test when it is not handled or gets no
  // answer within 10 s.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<framework::CommandReply>>();
    auto future = promise->get_future();
    framework::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.window_label = "new";
    c.origin = "app://localhost";
    c.respond = [promise](framework::CommandReply reply) { promise->set_value(std::move(reply)); };
    EXPECT_TRUE(dispatcher->dispatch(c)) << name;
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " got no answer";
      return {};
    }
    auto reply = future.get();
    return {reply.ok, nlohmann::json::parse(reply.json), reply.json};
  }

  std::optional<shell::Dispatcher> dispatcher;
};

}  // namespace shell_test
