// What the recording tests share: a target window to record over and replay onto, the
// platform the recorder uses, and a fake application whose main-thread tasks (window lookups,
// focus) run on a pump thread as GTK's loop would run them.
#pragma once

#include "x11/platform/x11_fixture.h"

#include <chrono>
#include <memory>
#include <thread>

#include "framework/fake/fake_app.h"
#include "support/temp_dir.h"

namespace x11test {

class RecorderFixture : public X11Test {
 protected:
  // Starts the target with `o` and the pump; call from SetUp after X11Test::SetUp.
  void start(const Target::Options& o) {
    shared = std::shared_ptr<platform::Platform>(&plat(), [](platform::Platform*) {});
    target = start_target(o);
    auto entry = entry_of(target->window());
    ASSERT_TRUE(entry);
    bounds = bounds_of(*entry);
    pump = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        app.run_main_thread_tasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void TearDown() override {
    pump = {};
    target.reset();
    X11Test::TearDown();
  }

  std::shared_ptr<platform::Platform> shared;
  std::unique_ptr<Target> target;
  platform::Rect bounds{};
  testsupport::TempDir tmp;
  framework::fake::FakeApp app{tmp.path()};
  std::jthread pump;
};

}  // namespace x11test
