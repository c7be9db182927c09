// Input recorded from XTest "hardware" and replayed at a receiving window that logs what an
// ordinary Xlib client gets: the same characters and keys whatever the layout (us, de, fr),
// modifiers held as long as they were, holds and drags with their length and path, the
// wheel and the side buttons.
// gtest first (through the fixture): Xlib's macros would clash with its names.
#include "x11/recording/recorder_fixture.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <functional>

#include "recording/recorder_manager.h"

namespace x11test {
namespace {

using namespace std::chrono_literals;

// Switches the keyboard layout; the session's layout comes back at the end of the test.
bool set_layout(const std::string& layout) {
  return std::system(("setxkbmap " + layout).c_str()) == 0;
}

// The user at the keyboard and mouse: XTest on a connection of its own, keys by the
// symbol they have on the current layout.
class User {
 public:
  User() : d_(XOpenDisplay(nullptr)) {}
  ~User() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  void key(KeySym sym, bool down, std::chrono::milliseconds after = 40ms) {
    const KeyCode kc = XKeysymToKeycode(d_, sym);
    ASSERT_NE(kc, 0) << "no key for 0x" << std::hex << sym;
    XTestFakeKeyEvent(d_, kc, down ? True : False, CurrentTime);
    XSync(d_, False);
    std::this_thread::sleep_for(after);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  void move(int x, int y, std::chrono::milliseconds after = 20ms) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XSync(d_, False);
    std::this_thread::sleep_for(after);
  }
  void button(unsigned b, bool down, std::chrono::milliseconds after = 40ms) {
    XTestFakeButtonEvent(d_, b, down ? True : False, CurrentTime);
    XSync(d_, False);
    std::this_thread::sleep_for(after);
  }

 private:
  Display* d_;
};

// What the receiver logged, reduced to what a case compares.
struct Seen {
  std::vector<std::string> keys;     // "+0x40 @" / "-0x40 @": presses and releases
  std::vector<std::string> texts;    // the text of every press that typed something
  std::vector<std::string> buttons;  // "+1" / "-1"
  std::vector<LogLine> lines;
  std::string typed() const {
    std::string s;
    for (const auto& t : texts) s += t;
    return s;
  }
  std::vector<LogLine> of(const std::string& event) const {
    std::vector<LogLine> out;
    for (const auto& l : lines)
      if (l.event == event) out.push_back(l);
    return out;
  }
  // Server milliseconds between the n-th press and release of a button.
  long hold_ms(unsigned button) const {
    long down = -1;
    for (const auto& l : lines) {
      if (l.event == "button_press" && l.num("button") == static_cast<int>(button))
        down = std::stol(l.get("t"));
      if (l.event == "button_release" && l.num("button") == static_cast<int>(button) && down >= 0)
        return std::stol(l.get("t")) - down;
    }
    return -1;
  }
};

Seen seen(const std::vector<LogLine>& lines) {
  Seen s;
  for (const auto& l : lines) {
    if (l.event == "key_press" || l.event == "key_release") {
      const bool press = l.event == "key_press";
      s.keys.push_back((press ? "+" : "-") + l.get("keysym") + " " + l.get("text"));
      if (press && !l.get("text").empty()) s.texts.push_back(l.get("text"));
    } else if (l.event == "button_press" || l.event == "button_release") {
      s.buttons.push_back((l.event == "button_press" ? "+" : "-") + l.get("button"));
    }
    if (l.event != "focus_in" && l.event != "focus_out" && l.event != "ready") s.lines.push_back(l);
  }
  return s;
}

class ReplayFaithfulX11 : public RecorderFixture {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(set_layout("us"));
    Target::Options o;
    o.title = "Replay Receiver";
    o.geometry = "500x400+300+200";
    start(o);
  }
  void TearDown() override {
    set_layout("us");  // whatever a case left, the session's layout again
    RecorderFixture::TearDown();
  }

  // Records `input` with the keyboard on `record_layout`, replays it once on
  // `replay_layout`, and answers what the receiver saw each time.
  std::pair<Seen, Seen> record_and_replay(const std::string& record_layout,
                                          const std::string& replay_layout,
                                          const std::function<void(User&)>& input) {
    EXPECT_TRUE(set_layout(record_layout));
    recording::RecorderEnvironment env;
    env.platform = shared;
    recording::RecorderManager recorder(env);
    User user;
    EXPECT_TRUE(user.ok());
    // The pointer rests in the window, which has the focus.
    user.move(static_cast<int>(bounds.x) + 250, static_cast<int>(bounds.y) + 200, 100ms);
    auto session = recorder.start_recording_macos(app, {});
    EXPECT_TRUE(session) << (session ? "" : session.error());
    if (!session) return {};
    std::this_thread::sleep_for(300ms);  // the server starts delivering to the new context
    target->clear_log();
    input(user);
    std::this_thread::sleep_for(300ms);
    auto result =
        recorder.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {});
    EXPECT_TRUE(result) << (result ? "" : result.error());
    if (!result) return {};
    const Seen recorded = seen(target->lines());

    EXPECT_TRUE(set_layout(replay_layout));
    target->clear_log();
    app.clear_calls();
    recording::RecordingReplayRequest request{.session_id = result->session_id,
                                              .replay_mode = "fixed",
                                              .replay_count = 1,
                                              .duration_ms = result->duration_ms,
                                              .events = result->events};
    auto run = recorder.start_replay(app, request);
    EXPECT_TRUE(run) << (run ? "" : run.error());
    EXPECT_TRUE(eventually([&] { return !recorder.is_busy(); }, 60s));
    std::string status;
    for (const auto& c : app.emitted())
      if (c.event == "trace-event" && c.payload["event"] == "recording.replay_result")
        status = c.payload["payload"]["status"];
    EXPECT_EQ(status, "completed");
    std::this_thread::sleep_for(300ms);
    return {recorded, seen(target->lines())};
  }
};

TEST_F(ReplayFaithfulX11, EveryKeyHoldDragAndWheelArrivesAsRecorded) {
  const int cx = static_cast<int>(bounds.x) + 250, cy = static_cast<int>(bounds.y) + 200;
  struct Case {
    std::string name;
    std::string record_layout, replay_layout;
    std::function<void(User&)> input;
    std::function<void(const Seen& recorded, const Seen& replayed)> check;
  };
  const auto same_keys = [](const Seen& r, const Seen& p) {
    EXPECT_FALSE(r.keys.empty());
    EXPECT_EQ(p.keys, r.keys);
  };
  const std::vector<Case> cases = {
      {"named keys, keypad and Caps Lock", "us", "us",
       [](User& u) {
         for (KeySym s : {XK_a, XK_Home, XK_End, XK_Prior, XK_Next, XK_Insert, XK_KP_End, XK_KP_Add,
                          XK_Caps_Lock, XK_b, XK_Caps_Lock, XK_Return})
           u.tap(s);
       },
       same_keys},
      {"a character the layout lacks, typed by xdotool", "us", "us",
       [](User&) { ASSERT_EQ(std::system("xdotool type --delay 80 'xéy'"), 0); },
       [](const Seen& r, const Seen& p) {
         EXPECT_EQ(r.typed(), "xéy");
         EXPECT_EQ(p.typed(), "xéy");
       }},
      {"AltGr+Q on a German keyboard", "de", "de",
       [](User& u) {
         u.key(XK_ISO_Level3_Shift, true);
         u.tap(XK_q);
         u.key(XK_ISO_Level3_Shift, false);
         u.tap(XK_z);  // the German layout's own z
       },
       [](const Seen& r, const Seen& p) {
         EXPECT_EQ(r.typed(), "@z");
         EXPECT_EQ(p.typed(), "@z");
       }},
      {"the é key of a French keyboard", "fr", "fr",
       [](User& u) {
         u.tap(XK_eacute);
         u.tap(XK_a);
       },
       [](const Seen& r, const Seen& p) {
         EXPECT_EQ(r.typed(), "éa");
         EXPECT_EQ(p.typed(), "éa");
       }},
      {"typed on a US keyboard, replayed on a German one", "us", "de",
       [](User& u) {
         u.key(XK_Shift_L, true);
         u.tap(XK_2);  // "@"
         u.key(XK_Shift_L, false);
         u.tap(XK_y);
         u.tap(XK_bracketleft);
       },
       [](const Seen& r, const Seen& p) {
         EXPECT_EQ(r.typed(), "@y[");
         EXPECT_EQ(p.typed(), "@y[");
       }},
      {"Shift held while x repeats", "us", "us",
       [](User& u) {
         u.key(XK_Shift_L, true, 100ms);
         u.key(XK_x, true, 1500ms);
         u.key(XK_x, false, 100ms);
         u.key(XK_Shift_L, false);
       },
       [](const Seen& r, const Seen& p) {
         EXPECT_GE(r.texts.size(), 5u);
         EXPECT_EQ(p.typed(), std::string(p.texts.size(), 'X'));
         EXPECT_GE(p.texts.size() * 10, r.texts.size() * 8);
         EXPECT_LE(p.texts.size() * 10, r.texts.size() * 12 + 10);
       }},
      {"a one-second hold and the side buttons", "us", "us",
       [&](User& u) {
         u.button(1, true, 1000ms);
         u.button(1, false, 100ms);
         for (unsigned b : {8u, 9u, 2u, 3u}) {
           u.button(b, true);
           u.button(b, false);
         }
       },
       [](const Seen& r, const Seen& p) {
         EXPECT_EQ(p.buttons, r.buttons);
         EXPECT_GE(r.hold_ms(1), 950);
         EXPECT_GE(p.hold_ms(1), 900) << "a hold replayed as a click";
         EXPECT_LE(p.hold_ms(1), 1300);
       }},
      {"drags of half a second and of two and a half", "us", "us",
       [&](User& u) {
         for (const int steps : {25, 125}) {
           u.move(cx - 150, cy - 100);
           u.button(1, true, 20ms);
           for (int i = 1; i <= steps; ++i) u.move(cx - 150 + i * 200 / steps, cy - 100 + i, 20ms);
           u.button(1, false, 200ms);
         }
       },
       [](const Seen& r, const Seen& p) {
         EXPECT_EQ(p.buttons, r.buttons);
         const auto rm = r.of("motion"), pm = p.of("motion");
         EXPECT_GE(rm.size(), 140u);
         EXPECT_GE(pm.size() * 10, rm.size() * 9) << "the path was not replayed";
         // Each drag takes as long as it did, and ends where it ended.
         const auto rr = r.of("button_release"), pr = p.of("button_release");
         const auto rp = r.of("button_press"), pp = p.of("button_press");
         ASSERT_EQ(pr.size(), 2u);
         for (std::size_t i = 0; i < 2; ++i) {
           const long recorded = std::stol(rr[i].get("t")) - std::stol(rp[i].get("t"));
           const long replayed = std::stol(pr[i].get("t")) - std::stol(pp[i].get("t"));
           EXPECT_NEAR(replayed, recorded, 0.2 * static_cast<double>(recorded)) << i;
           EXPECT_EQ(pr[i].get("x"), rr[i].get("x"));
           EXPECT_EQ(pr[i].get("y"), rr[i].get("y"));
         }
       }},
      {"the wheel, both ways", "us", "us",
       [](User& u) {
         for (unsigned b : {4u, 4u, 5u, 6u, 7u}) {
           u.button(b, true, 10ms);
           u.button(b, false, 60ms);
         }
       },
       [](const Seen& r, const Seen& p) {
         EXPECT_EQ(r.buttons, (std::vector<std::string>{"+4", "-4", "+4", "-4", "+5", "-5", "+6",
                                                        "-6", "+7", "-7"}));
         EXPECT_EQ(p.buttons, r.buttons);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [recorded, replayed] = record_and_replay(c.record_layout, c.replay_layout, c.input);
    c.check(recorded, replayed);
  }
}

}  // namespace
}  // namespace x11test
