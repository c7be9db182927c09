// Helpers of the display tests: the X11 back end of the session's display, and target
// windows (tests/x11/target) started as child processes whose event logs the tests read.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keycodes.h"
#include "platform/x11/windows.h"
#include "platform/x11/x11_platform.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

#include <X11/Xatom.h>

extern char** environ;

namespace x11test {

using namespace std::chrono_literals;

using testsupport::eventually;

// One parsed log line of the target: the event name and its key=value fields.
struct LogLine {
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string raw;

  std::string get(const std::string& key) const {
    for (const auto& [k, v] : fields)
      if (k == key) return v;
    return {};
  }
  int num(const std::string& key) const { return std::stoi(get(key), nullptr, 0); }
};

inline LogLine parse_line(const std::string& line) {
  LogLine out;
  out.raw = line;
  std::size_t pos = line.find(' ');
  out.event = line.substr(0, pos);
  while (pos != std::string::npos && pos < line.size()) {
    const std::size_t start = pos + 1;
    const std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) break;
    const std::string key = line.substr(start, eq - start);
    if (key == "text") {  // always last, may hold spaces
      out.fields.emplace_back(key, line.substr(eq + 1));
      break;
    }
    const std::size_t end = line.find(' ', eq);
    out.fields.emplace_back(
        key, line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1));
    pos = end;
  }
  return out;
}

// The test window program, running until the object goes away.
class Target {
 public:
  struct Options {
    std::string title = "Pavro Target";
    std::string wm_class = "PavroTarget";
    std::string geometry = "400x300+200+150";
    bool click_through = false;
    bool resizable = false;
    std::string display{};  // empty: the session's
    bool no_pid = false;    // no _NET_WM_PID on the window
    bool sibling = false;   // a second window of the process in front of the first
  };

  explicit Target(const Options& o) : options_(o) {
    log_ = dir_.path() / "events.log";
    std::vector<std::string> args{PAVRO_X11_TARGET, "--title",  o.title, "--class",    o.wm_class,
                                  "--geometry",     o.geometry, "--log", log_.string()};
    if (o.click_through) args.push_back("--click-through");
    if (o.resizable) args.push_back("--resizable");
    if (o.no_pid) args.push_back("--no-pid");
    if (o.sibling) args.push_back("--sibling");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e)
      if (o.display.empty() || std::string_view(*e).substr(0, 8) != "DISPLAY=")
        env_storage.emplace_back(*e);
    if (!o.display.empty()) env_storage.push_back("DISPLAY=" + o.display);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, PAVRO_X11_TARGET, nullptr, nullptr, argv.data(), envp.data()) != 0)
      pid_ = 0;
  }

  ~Target() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      // The server reuses window ids of a client that went away; wait until the window
      // manager has let go of this one, or it may take the next target for it.
      if (window_) eventually([&] { return !managed(options_.display, window_); });
    }
  }

  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  pid_t pid() const { return pid_; }
  const Options& options() const { return options_; }

  std::vector<LogLine> lines() const {
    std::vector<LogLine> out;
    std::ifstream f(log_);
    std::string line;
    while (std::getline(f, line))
      if (!line.empty()) out.push_back(parse_line(line));
    return out;
  }

  std::vector<LogLine> events(const std::string& name) const {
    std::vector<LogLine> out;
    for (auto& l : lines())
      if (l.event == name) out.push_back(l);
    return out;
  }

  // Waits until at least `n` lines of event `name` were logged.
  bool wait_for(const std::string& name, std::size_t n = 1,
                std::chrono::milliseconds timeout = 3000ms) const {
    return eventually([&] { return events(name).size() >= n; }, timeout);
  }

  // Whether the window manager still lists a window.
  static bool managed(const std::string& display, unsigned long window) {
    auto conn = platform::x11::Connection::open(display);
    if (!conn) return false;
    auto list = platform::x11::get_property(conn->get(), conn->root(),
                                            conn->atom("_NET_CLIENT_LIST"), XA_WINDOW);
    if (!list || list->format != 32) return false;
    for (unsigned long i = 0; i < list->count; ++i)
      if (static_cast<unsigned long>(list->longs()[i]) == window) return true;
    return false;
  }

  // The second window's id (--sibling), once it is shown.
  unsigned long sibling_window() const {
    auto lines = events("sibling");
    return lines.empty() ? 0 : std::stoul(lines.front().get("window"), nullptr, 16);
  }

  // Forgets what was logged so far.
  void clear_log() const { std::ofstream(log_, std::ios::trunc); }

  // The window id from the ready line (kept once seen: the log may be cleared).
  unsigned long window() const {
    if (window_ == 0) {
      auto ready = events("ready");
      if (!ready.empty()) window_ = std::stoul(ready.front().get("window"), nullptr, 16);
    }
    return window_;
  }

 private:
  Options options_;
  testsupport::TempDir dir_{"pavro-x11-target"};
  std::filesystem::path log_;
  pid_t pid_ = 0;
  mutable unsigned long window_ = 0;
};

// Base fixture: the X11 platform on $DISPLAY; skipped when there is no display.
class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: run under scripts/xvfb-session";
    auto p = platform::x11::X11Platform::create("");
    ASSERT_TRUE(p.has_value()) << p.error();
    platform_ = std::move(*p);
  }

  void TearDown() override { platform_.reset(); }

  platform::x11::X11Platform& plat() { return *platform_; }

  // Starts a target, waits until it is mapped, on screen in the window list and active.
  std::unique_ptr<Target> start_target(const Target::Options& o = {}) {
    auto t = std::make_unique<Target>(o);
    EXPECT_GT(t->pid(), 0);
    EXPECT_TRUE(t->wait_for("ready")) << "the target window did not come up";
    EXPECT_TRUE(eventually([&] { return entry_of(t->window()).has_value(); }))
        << "not in the window list";
    EXPECT_TRUE(t->wait_for("focus_in")) << "the target never got the focus";
    return t;
  }

  // The on-screen window-list entry of a window.
  std::optional<platform::Dictionary> entry_of(unsigned long window) {
    auto list = plat().windows().window_list(platform::WindowListOption::on_screen_only);
    if (!list) return std::nullopt;
    for (const auto& v : *list) {
      const auto* d = v.as_dictionary();
      if (!d) continue;
      const auto* n = d->find(platform::window_keys::number);
      if (n && n->to_i64() == static_cast<std::int64_t>(window)) return *d;
    }
    return std::nullopt;
  }

  // A window's bounds from its entry.
  platform::Rect bounds_of(const platform::Dictionary& entry) {
    const auto* b = entry.find(platform::window_keys::bounds)->as_dictionary();
    auto num = [&](std::string_view k) { return b->find(k)->as_number()->to_f64(); };
    return {num(platform::window_keys::x), num(platform::window_keys::y),
            num(platform::window_keys::width), num(platform::window_keys::height)};
  }

  // A window's client area, inside the window manager's frame, in global coordinates: the
  // target logs its event positions from the client area's top-left corner. (A window's
  // bounds in the window list are its whole frame.)
  platform::Rect client_area(unsigned long window) {
    auto ctx = plat().thread_context();
    if (!ctx) return {};
    auto w = platform::x11::describe_window((*ctx)->conn, window);
    if (!w) return {};
    const auto [ox, oy] = plat().origin();
    return {static_cast<double>(w->x - ox), static_cast<double>(w->y - oy),
            static_cast<double>(w->width), static_cast<double>(w->height)};
  }

  // Posts a complete click of a button at a global point.
  void click(double x, double y, platform::EventType down, platform::EventType up,
             std::uint32_t button = platform::mouse_button::left,
             std::optional<std::uint64_t> flags = {}) {
    platform::MouseEvent e;
    e.type = down;
    e.location = {x, y};
    e.button = button;
    e.flags = flags;
    ASSERT_TRUE(plat().events().post_mouse_event(e).has_value());
    e.type = up;
    ASSERT_TRUE(plat().events().post_mouse_event(e).has_value());
  }

  void tap_key(platform::VirtualKey code, std::optional<std::uint64_t> flags = {}) {
    platform::KeyEvent k;
    k.keycode = code;
    k.flags = flags;
    k.down = true;
    ASSERT_TRUE(plat().events().post_key_event(k).has_value());
    k.down = false;
    ASSERT_TRUE(plat().events().post_key_event(k).has_value());
  }

  std::unique_ptr<platform::x11::X11Platform> platform_;
};

}  // namespace x11test
