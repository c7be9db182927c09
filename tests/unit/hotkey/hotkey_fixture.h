// The application as hotkeys see it, in memory: a simulated desktop with a manual clock, an
// in-memory application with its main window and shortcut facility, a click controller and
// a recorder, and a hotkey service of the test's own, which never listened to the mouse.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.h"
#include "hotkey/service.h"
#include "logger/testing.h"
#include "platform/sim/sim_platform.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace hotkey_test {

using namespace std::chrono_literals;
using framework::Json;
using framework::fake::FakeApp;
using framework::fake::FakeWindow;
using platform::EventType;
using platform::sim::SimClock;
using platform::sim::SimPlatform;

using testsupport::eventually;

class HotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    app = std::make_shared<FakeApp>(dir);
    main_window = app->add_window("new");
    make_context();
  }

  void TearDown() override {
    service->stop();
    (void)app->global_shortcuts().unregister_all();  // their handlers hold the application
    ctx.reset();
  }

  // (Re)builds the controller from `settings`.
  void make_context() {
    click_controller::ClickController controller(dir / "config.json", settings,
                                                 click_controller::Environment{.platform = sim});
    ctx.emplace(hotkey::HotkeyContext{app, controller, recorder});
  }

  // Sets the hotkeys of the live settings, as set_config does.
  void set_live_hotkeys(const hotkey::HotkeyConfig& h) {
    pavro::config::PartialPreferenceConfig p;
    p.hotkeys = pavro::config::PartialHotkeyConfig{h.start_stop, h.panic_stop, h.record_new,
                                                   h.toggle_window};
    auto updated = ctx->controller.update_config(std::nullopt, p);
    ASSERT_TRUE(updated.has_value()) << updated.error();
  }

  static hotkey::HotkeyConfig hotkeys(std::string start, std::string panic, std::string record,
                                      std::string toggle) {
    return {std::move(start), std::move(panic), std::move(record), std::move(toggle)};
  }

  std::vector<framework::fake::Call> sent(std::string_view event) const {
    std::vector<framework::fake::Call> out;
    for (auto& c : app->emitted())
      if (c.event == event) out.push_back(c);
    return out;
  }
  bool wait_sent(std::string_view event, std::size_t n) const {
    return eventually([&] { return sent(event).size() >= n; });
  }

  // Injects one mouse event into the running taps; answers whether it was swallowed.
  bool inject(EventType type, double x, double y, std::int64_t button_number = 0,
              std::uint64_t flags = 0) {
    platform::InputEvent e;
    e.type = type;
    e.location = {x, y};
    e.button_number = button_number;
    e.flags = flags;
    auto outcome = sim->inject(e);
    EXPECT_EQ(outcome.wait_for(5s), std::future_status::ready);
    return outcome.get().swallowed;
  }

  // Waits until the listener has handled every event injected so far and every long-press
  // check the clock has made due, with what they fire: after it, nothing more is on its way.
  void settle_mouse() {
    EXPECT_TRUE(service->mouse_listener().wait_until_handled(5s))
        << "the mouse listener did not catch up within 5 s";
  }

  testsupport::TempDir temp{"pavro-hotkey"};
  std::filesystem::path dir = temp.path();
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(SimClock::Mode::manual);
  std::shared_ptr<SimPlatform> sim = std::make_shared<SimPlatform>(clock);
  platform::ScopedPlatform scope{sim};
  logger::testing::LineCapture log{logger::testing::LineCapture::Scope::Process};
  std::shared_ptr<FakeApp> app;
  std::shared_ptr<FakeWindow> main_window;
  pavro::config::AppConfig settings{};
  recording::RecorderManager recorder;
  std::optional<hotkey::HotkeyContext> ctx;
  std::unique_ptr<hotkey::HotkeyService> service = std::make_unique<hotkey::HotkeyService>();
};

}  // namespace hotkey_test
