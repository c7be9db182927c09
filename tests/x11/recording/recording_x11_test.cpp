// Recording real input over the test target window and replaying it after the window has
// moved and grown: clicks, a drag and typed keys (with Shift and Ctrl) land at the scaled
// client coordinates.
// gtest first (through the fixture): Xlib's macros would clash with its names.
#include "x11/recording/recorder_fixture.h"

#include <cstdlib>

#include "recording/recorder_manager.h"

namespace x11test {
namespace {

using namespace std::chrono_literals;
using platform::EventType;
using recording::Json;

class RecordingX11Test : public RecorderFixture {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    Target::Options o;
    o.resizable = true;
    start(o);
  }

  void mouse(EventType type, double x, double y) {
    platform::MouseEvent e;
    e.type = type;
    e.location = {bounds.x + x, bounds.y + y};
    ASSERT_TRUE(plat().events().post_mouse_event(e).has_value());
    std::this_thread::sleep_for(15ms);
  }
  void key(platform::VirtualKey code, bool down) {
    platform::KeyEvent k;
    k.keycode = code;
    k.down = down;
    ASSERT_TRUE(plat().events().post_key_event(k).has_value());
    std::this_thread::sleep_for(15ms);
  }
};

TEST_F(RecordingX11Test, RecordedInputReplaysOntoTheMovedAndResizedWindow) {
  recording::RecorderEnvironment env;
  env.platform = shared;
  recording::RecorderManager recorder(env);
  const recording::RecordingWindowRect start{bounds.x, bounds.y, bounds.width, bounds.height};
  auto session = recorder.start_recording_macos(app, {.window_rect_start = start});
  ASSERT_TRUE(session) << session.error();
  std::this_thread::sleep_for(300ms);  // the server starts delivering to the new context

  mouse(EventType::mouse_moved, 30, 40);
  mouse(EventType::left_mouse_down, 30, 40);
  mouse(EventType::left_mouse_up, 30, 40);
  mouse(EventType::mouse_moved, 50, 60);
  mouse(EventType::left_mouse_down, 50, 60);
  mouse(EventType::left_mouse_dragged, 80, 70);
  mouse(EventType::left_mouse_dragged, 100, 90);
  mouse(EventType::left_mouse_up, 100, 90);
  // Real key strokes: the modifier keys go down and up themselves (no flags on the posts).
  key(platform::keycode::a, true);
  key(platform::keycode::a, false);
  key(platform::keycode::shift, true);
  key(platform::keycode::b, true);
  key(platform::keycode::b, false);
  key(platform::keycode::shift, false);
  key(platform::keycode::control, true);
  key(platform::keycode::c, true);
  key(platform::keycode::c, false);
  key(platform::keycode::control, false);
  ASSERT_TRUE(target->wait_for("key_release", 5));
  std::this_thread::sleep_for(300ms);
  auto result =
      recorder.stop_recording_with_reason(app, "completed", "user_stop", std::nullopt, {});
  ASSERT_TRUE(result) << result.error();

  std::vector<const recording::RecordedEvent*> downs, keys;
  for (const auto& e : result->events) {
    if (e.event_type == "mouse.down") downs.push_back(&e);
    if (e.event_type == "key.down") keys.push_back(&e);
  }
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0]->coords->window_x, 30.0);
  EXPECT_EQ(downs[0]->coords->window_y, 40.0);
  EXPECT_EQ((*downs[0]->data)["window_pid"], target->pid());
  EXPECT_EQ(downs[1]->coords->window_x, 50.0);
  std::vector<std::string> codes;
  for (const auto* k : keys) codes.push_back(k->code.value_or("?"));
  EXPECT_EQ(codes, (std::vector<std::string>{"KeyA", "ShiftLeft", "KeyB", "ControlLeft", "KeyC"}));
  EXPECT_EQ(keys[2]->key, "B");
  EXPECT_TRUE(keys[4]->modifiers->ctrl);

  // The window moves and grows by half; the replay follows it.
  const auto id = std::to_string(target->window());
  ASSERT_EQ(std::system(("xdotool windowsize " + id + " 600 450").c_str()), 0);
  ASSERT_EQ(std::system(("xdotool windowmove " + id + " 420 260").c_str()), 0);
  platform::Rect moved{};
  ASSERT_TRUE(eventually([&] {
    auto entry = entry_of(target->window());
    if (!entry) return false;
    moved = bounds_of(*entry);
    const platform::Rect client = client_area(target->window());
    return client.width == 600 && client.height == 450 && moved.x != bounds.x;
  })) << "bounds now "
      << moved.x << "," << moved.y << " " << moved.width << "x" << moved.height;
  target->clear_log();

  recording::RecordingReplayRequest request{.session_id = result->session_id,
                                            .window_rect_start = start,
                                            .replay_mode = "fixed",
                                            .replay_count = 1,
                                            .events = result->events};
  auto run = recorder.start_replay(app, request);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(eventually([&] { return !recorder.is_busy(); }, 20s));
  bool completed = false;
  for (const auto& c : app.emitted())
    if (c.event == "trace-event" && c.payload["event"] == "recording.replay_result")
      completed = c.payload["payload"]["status"] == "completed";
  EXPECT_TRUE(completed);

  ASSERT_TRUE(target->wait_for("key_release", 5));
  auto presses = target->events("button_press");
  auto releases = target->events("button_release");
  ASSERT_EQ(presses.size(), 2u);
  ASSERT_EQ(releases.size(), 2u);
  // Window points are scaled from the recorded window's bounds (its whole frame) to the
  // moved one's; the target logs them from its client area inside the frame.
  const platform::Rect client = client_area(target->window());
  const auto expect_at = [&](const LogLine& l, double wx, double wy) {
    EXPECT_NEAR(l.num("x"), moved.x + wx * moved.width / bounds.width - client.x, 1.0) << l.raw;
    EXPECT_NEAR(l.num("y"), moved.y + wy * moved.height / bounds.height - client.y, 1.0) << l.raw;
  };
  expect_at(presses[0], 30, 40);
  expect_at(presses[1], 50, 60);    // the drag from (50, 60) ...
  expect_at(releases[1], 100, 90);  // ... to (100, 90)
  std::string typed;
  bool ctrl_c = false;
  for (const auto& k : target->events("key_press")) {
    typed += k.get("text");
    if (k.get("name") == "c") ctrl_c = (std::stoul(k.get("state"), nullptr, 16) & ControlMask) != 0;
  }
  EXPECT_NE(typed.find("aB"), std::string::npos) << typed;
  EXPECT_TRUE(ctrl_c);
}

}  // namespace
}  // namespace x11test
