// How faithfully a recording replays, on the X server, beside cnee in the same run.
//
// A receiving window logs every key, button and motion event with the server's time. XTest
// "hardware" plays a 30 s mix of typing (with Shift), clicks, a 1 s hold and a 2 s drag into
// it while Pavro's recorder and `cnee --record` both record. Then each recording is replayed
// once at the window, and each replay is compared with what the window received live:
//   lost / extra   key and button events missing or added (by kind and key/button)
//   motion         motion events received, against the live count
//   pos_err_px     distance of each replayed button event from the live one (max)
//   gap_err_ms     |gap between consecutive events replayed - gap live| (median, p99)
// Needs a display: scripts/xvfb-session build/release/bench/recording/bench_replay_x11
// PAVRO_BENCH_SECONDS shortens the mix (default 30).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.h"
#include "platform/x11/x11_platform.h"
#include "recording/recorder_manager.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = 0;
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Event {
  std::string kind;  // key_press, key_release, button_press, button_release, motion
  std::string detail;
  long t = 0;
  int x = 0, y = 0;
};

std::vector<Event> read_log(const fs::path& p) {
  std::vector<Event> out;
  std::ifstream f(p);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    Event e;
    in >> e.kind;
    if (e.kind != "key_press" && e.kind != "key_release" && e.kind != "button_press" &&
        e.kind != "button_release" && e.kind != "motion")
      continue;
    std::string field;
    while (in >> field) {
      const auto eq = field.find('=');
      if (eq == std::string::npos) continue;
      const auto k = field.substr(0, eq), v = field.substr(eq + 1);
      if (k == "t") e.t = std::stol(v);
      if (k == "keysym" || k == "button") e.detail = v;
      if (k == "root_x") e.x = std::stoi(v);
      if (k == "root_y") e.y = std::stoi(v);
      if (k == "text") break;
    }
    out.push_back(e);
  }
  return out;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Figures {
  long lost = 0, extra = 0;
  std::size_t motion = 0;
  double pos_err_max = 0;
  double gap_median = 0, gap_p99 = 0;
};

// Compares a replay with the live input: key and button events matched by kind and detail,
// in order (the n-th "+0x61" with the n-th "+0x61").
Figures compare(const std::vector<Event>& live, const std::vector<Event>& replay) {
  Figures f;
  std::map<std::string, std::vector<const Event*>> a, b;
  for (const auto& e : live)
    if (e.kind != "motion") a[e.kind + e.detail].push_back(&e);
  for (const auto& e : replay) {
    if (e.kind == "motion")
      ++f.motion;
    else
      b[e.kind + e.detail].push_back(&e);
  }
  std::vector<std::pair<const Event*, const Event*>> pairs;
  for (const auto& [k, list] : a) {
    const auto& other = b[k];
    const std::size_t n = std::min(list.size(), other.size());
    f.lost += static_cast<long>(list.size() - n);
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(list[i], other[i]);
  }
  for (const auto& [k, list] : b)
    if (!a.count(k))
      f.extra += static_cast<long>(list.size());
    else if (list.size() > a[k].size())
      f.extra += static_cast<long>(list.size() - a[k].size());
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& l, const auto& r) { return l.first->t < r.first->t; });
  std::vector<double> gaps;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [l, r] = pairs[i];
    if (l->kind.starts_with("button"))
      f.pos_err_max = std::max(f.pos_err_max, std::hypot(l->x - r->x, l->y - r->y));
    if (i > 0) {
      const double live_gap = static_cast<double>(l->t - pairs[i - 1].first->t);
      const double replay_gap = static_cast<double>(r->t - pairs[i - 1].second->t);
      gaps.push_back(std::abs(replay_gap - live_gap));
    }
  }
  f.gap_median = pct(gaps, 0.5);
  f.gap_p99 = pct(gaps, 0.99);
  return f;
}

void print(const char* who, const Figures& f, std::size_t live_motion) {
  std::printf(
      "%-6s lost=%ld extra=%ld motion=%zu/%zu pos_err_px(max)=%.1f gap_err_ms median=%.1f "
      "p99=%.1f\n",
      who, f.lost, f.extra, f.motion, live_motion, f.pos_err_max, f.gap_median, f.gap_p99);
}

// The 30 s of input: a typed sentence, clicks, a hold and a drag, with pauses.
void play_mix(Display* d, int x0, int y0, double seconds) {
  auto key = [&](KeySym s, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, s), down ? True : False, CurrentTime);
    XSync(d, False);
  };
  auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  auto move = [&](int x, int y) {
    XTestFakeMotionEvent(d, -1, x0 + x, y0 + y, CurrentTime);
    XSync(d, False);
  };
  auto button = [&](unsigned b, bool down) {
    XTestFakeButtonEvent(d, b, down ? True : False, CurrentTime);
    XSync(d, False);
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const std::string text = "The Quick brown Fox jumps over 13 lazy Dogs. ";
  int round = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (char c : text) {  // ~9 keys a second, capitals with Shift
      const bool upper = c >= 'A' && c <= 'Z';
      const KeySym s = c == ' '   ? XK_space
                       : c == '.' ? XK_period
                                  : static_cast<KeySym>(std::tolower(c));
      if (upper) key(XK_Shift_L, true), pause(30);
      key(s, true), pause(40 + (c * 7) % 50);
      key(s, false), pause(30);
      if (upper) key(XK_Shift_L, false), pause(20);
    }
    for (int i = 0; i < 4; ++i) {  // clicks around the window
      move(60 + 80 * i, 60 + 40 * i), pause(150);
      button(1, true), pause(60 + 20 * i);
      button(1, false), pause(250);
    }
    if (round % 2 == 0) {  // a one-second hold
      move(200, 150), pause(100);
      button(1, true), pause(1000);
      button(1, false), pause(300);
    } else {  // a two-second drag
      move(50, 300), pause(100);
      button(1, true), pause(50);
      for (int i = 1; i <= 100; ++i) move(50 + 3 * i, 300 - i), pause(20);
      button(1, false), pause(300);
    }
    ++round;
  }
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no DISPLAY: run under scripts/xvfb-session\n");
    return 2;
  }
  const double seconds = std::getenv("PAVRO_BENCH_SECONDS")
                             ? std::strtod(std::getenv("PAVRO_BENCH_SECONDS"), nullptr)
                             : 30.0;
  testsupport::TempDir tmp{"pavro-bench-replay"};
  const fs::path log = tmp.path() / "receiver.log";
  const pid_t receiver =
      spawn({PAVRO_REPLAY_RECEIVER, "--log", log.string(), "--geometry", "600x450+200+150"});
  Display* d = XOpenDisplay(nullptr);
  if (!receiver || !d) return 3;
  unsigned long window = 0;
  for (int i = 0; i < 500 && !window; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream f(log);
    std::string word, w;
    if (f >> word >> w && word == "ready") window = std::stoul(w.substr(7), nullptr, 16);
  }
  if (!window) return 4;
  std::this_thread::sleep_for(500ms);
  int x0 = 0, y0 = 0;
  Window child = 0;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x0, &y0, &child);
  std::system(
      ("xdotool windowactivate --sync " + std::to_string(window) + " >/dev/null 2>&1").c_str());

  auto made = platform::x11::X11Platform::create("");
  if (!made) return 5;
  std::shared_ptr<platform::Platform> plat = std::move(*made);
  framework::fake::FakeApp app{tmp.path()};
  std::jthread pump([&app](std::stop_token st) {
    while (!st.stop_requested()) {
      app.run_main_thread_tasks();
      std::this_thread::sleep_for(1ms);
    }
  });
  recording::RecorderEnvironment env;
  env.platform = plat;
  recording::RecorderManager recorder(env);

  // Both recorders listen to the same input.
  char cnee_dir_name[] = "/tmp/pavrocneeXXXXXX";
  const fs::path cnee_dir = mkdtemp(cnee_dir_name) ? fs::path(cnee_dir_name) : tmp.path();
  const fs::path cnee_file = cnee_dir / "cnee.xns";
  const bool have_cnee = std::system("command -v cnee >/dev/null 2>&1") == 0;
  pid_t cnee = 0;
  if (have_cnee)
    // (--feedback-none takes the argument after it: it goes last.)
    cnee = spawn({"cnee", "--record", "--mouse", "--keyboard", "--out-file", cnee_file.string(),
                  "--err-file", (cnee_dir / "record.err").string(), "--seconds-to-record",
                  std::to_string(static_cast<int>(seconds) + 3), "--feedback-none"});
  auto session = recorder.start_recording_macos(app, {});
  if (!session) return 6;
  std::this_thread::sleep_for(1s);
  std::ofstream(log, std::ios::trunc).close();
  XTestFakeMotionEvent(d, -1, x0 + 300, y0 + 220, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(300ms);
  play_mix(d, x0, y0, seconds);
  std::this_thread::sleep_for(500ms);
  auto result =
      recorder.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {});
  if (cnee) wait_exit(cnee);  // it ends on its own after the mix
  if (!result) return 7;
  const auto live = read_log(log);
  std::size_t live_motion = 0;
  for (const auto& e : live) live_motion += e.kind == "motion";

  std::printf("live: %zu events (%zu motion) in %.0f s\n", live.size(), live_motion, seconds);
  std::ofstream(log, std::ios::trunc).close();
  recording::RecordingReplayRequest request{.session_id = result->session_id,
                                            .replay_mode = "fixed",
                                            .replay_count = 1,
                                            .duration_ms = result->duration_ms,
                                            .events = result->events};
  if (!recorder.start_replay(app, request)) return 8;
  while (recorder.is_busy()) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);
  print("pavro", compare(live, read_log(log)), live_motion);

  if (have_cnee) {
    std::ofstream(log, std::ios::trunc).close();
    const pid_t replay = spawn({"cnee", "--replay", "--file", cnee_file.string(), "--err-file",
                                (cnee_dir / "replay.err").string(), "--feedback-none"});
    wait_exit(replay);
    std::this_thread::sleep_for(500ms);
    print("cnee", compare(live, read_log(log)), live_motion);
  } else {
    std::printf("cnee   not installed (Debian package cnee)\n");
  }
  if (cnee_dir != tmp.path()) fs::remove_all(cnee_dir);
  kill(receiver, SIGTERM);
  wait_exit(receiver);
  XCloseDisplay(d);
  return 0;
}
