// A shell on the fake framework and the simulated desktop, with its own folders and its
// diagnostics captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.h"
#include "logger/logger.h"
#include "platform/sim/sim_platform.h"
#include "shell/main_window.h"
#include "shell/shell.h"
#include "shell/startup.h"

namespace shell_test {

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pavro-shell-XXXXXX";
    if (char* made = ::mkdtemp(tmpl.data())) path_ = made;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Lines a shell printed.
struct Printed {
  std::mutex mutex;
  std::vector<std::string> out, err;
  std::vector<std::string> take_out() {
    std::lock_guard lock(mutex);
    return out;
  }
  std::vector<std::string> take_err() {
    std::lock_guard lock(mutex);
    return err;
  }
};

// The window `new` as the application declares it.
using shell::declared_main_window;

class ShellTest : public ::testing::Test {
 protected:
  ShellTest()
      : app(std::make_shared<framework::fake::FakeApp>(dir.path())),
        platform(std::make_shared<platform::sim::SimPlatform>()) {}

  // The shell; `change` adjusts its options first.
  shell::Shell& make_shell(const std::function<void(shell::Shell::Options&)>& change = {}) {
    shell::Shell::Options options;
    options.platform = platform;
    options.console.out = [this](std::string_view line) {
      std::lock_guard lock(printed.mutex);
      printed.out.emplace_back(line);
    };
    options.console.err = [this](std::string_view line) {
      std::lock_guard lock(printed.mutex);
      printed.err.emplace_back(line);
    };
    auto logs = dir.path() / "logs";
    options.init_logger = [logs](framework::AppHandle&) {
      return logger::init_logger_with_dir(logs);
    };
    options.getenv = [this](const char* name) -> std::optional<std::string> {
      if (auto it = env.find(name); it != env.end()) return it->second;
      return std::nullopt;
    };
    options.async_workers = 2;
    if (change) change(options);
    shell_ = std::make_unique<shell::Shell>(app, std::move(options));
    return *shell_;
  }

  // The declared window, then a shell, then set-up; fails the test when set-up fails.
  shell::Shell& started() {
    EXPECT_TRUE(app->create_window(declared_main_window()));
    shell::Shell& s = make_shell();
    auto done = shell::setup(s);
    EXPECT_TRUE(done) << done.error();
    app->clear_calls();
    return s;
  }

  // Waits up to 5 s for `ready`.
  static bool eventually(const std::function<bool()>& ready) {
    for (int i = 0; i < 500; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
  }

  // The names of the events emitted so far, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& call : app->emitted()) out.push_back(call.event);
    return out;
  }

  ~ShellTest() override { shell_.reset(); }

  ScratchDir dir;
  std::shared_ptr<framework::fake::FakeApp> app;
  std::shared_ptr<platform::sim::SimPlatform> platform;
  std::map<std::string, std::string> env;
  Printed printed;
  std::unique_ptr<shell::Shell> shell_;
};

}  // namespace shell_test
