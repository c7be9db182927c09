#include "framework/fake/fake_app.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/library_log.h"

namespace {

using framework::Json;
using framework::fake::FakeApp;
using framework::fake::Op;

TEST(FakeApp, RecordsEmissionsInOrder) {
  FakeApp app("/root");
  ASSERT_TRUE(app.emit("trace-event", Json{{"b", 1}, {"a", 2}}));
  ASSERT_TRUE(app.emit_to("new", "click_fx", Json{{"x", 1}}));
  auto sent = app.emitted();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].op, Op::Emit);
  EXPECT_EQ(sent[0].event, "trace-event");
  EXPECT_EQ(sent[0].payload.dump(), R"({"b":1,"a":2})");  // built order kept
  EXPECT_EQ(sent[1].op, Op::EmitTo);
  EXPECT_EQ(sent[1].label, "new");
}

TEST(FakeApp, JsonValuesConvertWithSortedMembers) {
  FakeApp app("/root");
  nlohmann::json value = {{"b", 1}, {"a", 2}};
  ASSERT_TRUE(app.emit("e", value));
  EXPECT_EQ(app.emitted()[0].payload.dump(), R"({"a":2,"b":1})");
}

TEST(FakeApp, EveryOperationCanBeMadeToFail) {
  FakeApp app("/root");
  struct Case {
    Op op;
    std::function<bool()> call;  // true when the call succeeded
  } cases[] = {
      {Op::Emit, [&] { return app.emit("e", nullptr).has_value(); }},
      {Op::EmitTo, [&] { return app.emit_to("new", "e", nullptr).has_value(); }},
      {Op::ListenAny, [&] { return app.listen_any("e", {}).has_value(); }},
      {Op::AppConfigDir, [&] { return app.app_config_dir().has_value(); }},
      {Op::AppDataDir, [&] { return app.app_data_dir().has_value(); }},
      {Op::AppLogDir, [&] { return app.app_log_dir().has_value(); }},
      {Op::AppCacheDir, [&] { return app.app_cache_dir().has_value(); }},
      {Op::AppRuntimeDir, [&] { return app.app_runtime_dir().has_value(); }},
      {Op::TempDir, [&] { return app.temp_dir().has_value(); }},
      {Op::RunOnMainThread, [&] { return app.run_on_main_thread([] {}).has_value(); }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.call());
    app.fail(c.op, "boom");
    EXPECT_FALSE(c.call());
    EXPECT_TRUE(app.calls().back().failed);
    app.succeed(c.op);
    EXPECT_TRUE(c.call());
  }
  EXPECT_EQ(app.pending_main_thread_tasks(), 2u);  // the failed post was not queued
  EXPECT_TRUE(app.emitted().size() == 4u);
}

TEST(FakeApp, FailureCarriesTheGivenText) {
  FakeApp app("/root");
  app.fail(Op::AppLogDir, "no log dir");
  EXPECT_EQ(app.app_log_dir().error(), "no log dir");
  EXPECT_EQ(app.app_data_dir(), std::filesystem::path("/root/data/pavro"));
}

TEST(FakeApp, UnknownWindowLabel) {
  FakeApp app("/root");
  app.set_windows({"new", "fx_overlay"});
  EXPECT_TRUE(app.emit_to("fx_overlay", "e", nullptr));
  auto missing = app.emit_to("settings", "e", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "window not found: settings");
  EXPECT_EQ(app.emitted().size(), 1u);
}

TEST(FakeApp, ApplicationListenersSeeEveryEmissionOfTheirEvent) {
  FakeApp app("/root");
  std::vector<std::string> seen;
  auto id = app.listen_any("trace-event", [&](std::string_view event, const Json& payload) {
    seen.push_back(std::string(event) + " " + payload.dump());
  });
  ASSERT_TRUE(id);
  app.emit("trace-event", 1);
  app.emit_to("new", "trace-event", 2);
  app.emit("other", 3);
  app.unlisten(*id);
  app.emit("trace-event", 4);
  EXPECT_EQ(seen, (std::vector<std::string>{"trace-event 1", "trace-event 2"}));
}

TEST(FakeApp, MainThreadTasksRunInOrderWhenTheTestSaysSo) {
  FakeApp app("/root");
  std::vector<int> order;
  std::thread([&] {
    app.run_on_main_thread([&] {
      order.push_back(1);
      app.run_on_main_thread([&] { order.push_back(3); });  // queued while running
    });
    app.run_on_main_thread([&] { order.push_back(2); });
  }).join();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(app.run_main_thread_tasks(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(FakeApp, VersionAndDirectories) {
  FakeApp app("/root");
  EXPECT_FALSE(app.package_version().empty());
  app.set_version("2.0.1");
  EXPECT_EQ(app.package_version(), "2.0.1");
  EXPECT_EQ(app.app_log_dir(), std::filesystem::path("/root/state/pavro/logs"));
  EXPECT_EQ(app.temp_dir(), std::filesystem::path("/root/tmp"));
}

std::vector<std::string>* g_records = nullptr;
void collect(const framework::LibraryLogRecord& record) {
  g_records->push_back(std::string(record.target) + ": " + std::string(record.message));
}
void other_sink(const framework::LibraryLogRecord&) {}

TEST(LibraryLog, OneSinkTakesRecordsUpToItsLevel) {
  std::vector<std::string> records;
  g_records = &records;
  framework::forward_library_log({framework::LibraryLogLevel::Error, "Gtk", "before", {}, {}, {}});
  ASSERT_TRUE(framework::install_library_log_sink(&collect, framework::LibraryLogLevel::Info));
  EXPECT_FALSE(framework::install_library_log_sink(&other_sink, framework::LibraryLogLevel::Info));
  framework::forward_library_log({framework::LibraryLogLevel::Warn, "Gtk", "warn", {}, {}, {}});
  framework::forward_library_log({framework::LibraryLogLevel::Debug, "Gtk", "debug", {}, {}, {}});
  EXPECT_EQ(records, (std::vector<std::string>{"Gtk: warn"}));
}

}  // namespace
