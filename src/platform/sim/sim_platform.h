// The simulated desktop: an in-memory Platform that tests script and inspect.
//
//   auto sim = std::make_shared<platform::sim::SimPlatform>();
//   sim->add_window({.number = 7, .pid = 42, .owner = "Editor", .title = "a.txt",
//                    .frame = {100, 100, 800, 600}});
//   platform::ScopedPlatform scope(sim);          // or pass *sim as a Platform&
//   ... code under test ...
//   EXPECT_EQ(sim->mouse_events().size(), 2);
//
// What it models:
// - displays: a scripted layout (default: one 1920 x 1080 display, id 1, scale 1), scale 2
//   "HiDPI" displays, unreadable modes and a failing display list;
// - windows: a front-to-back stack with owners, pids, titles, layers, minimised and hidden
//   windows, click-through windows, and raw (malformed) entries in the window list; the
//   focused window is the front-most on-screen window of the front application;
// - a frame buffer: the desktop colour, then every on-screen window back to front, filled
//   with its colour and its content image, so captures return known pixels;
// - input: every posted event is recorded with all its fields; mouse events move the
//   pointer; posting needs no permission, but events posted without the accessibility
//   permission are marked as dropped, as the system would drop them;
// - activation: activating an application brings its windows to the front; accessibility
//   calls fail with not_trusted without the accessibility permission; scripted results;
// - event taps: input injected by the test passes through the running taps, newest first,
//   active taps may swallow it; disable notices; creation refused without the input
//   monitoring permission or at a refused location;
// - capture: without the screen-recording permission a capture answers an image with the
//   right size and no pixel data, as the system does;
// - permissions: all granted at first; scriptable grants, and whether a request grants;
// - the clock: a SimClock (auto-advance unless told otherwise) or any clock given;
// - system tools: every call recorded; open succeeds; read_defaults answers the scripted
//   output, else an exit status of 1 with a "no value" message on standard error;
// - failures: the n-th call of any kind (Call) from now can be made to fail.
// Every method is thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_hotkeys.h"

namespace platform::sim {

// Calls that can be made to fail.
enum class Call {
  create_event_source,   // every post: source_unavailable
  create_event,          // every post after its source: event_unavailable
                         // (a group post creates every event's source and event first)
  pointer_location,      // no value
  active_displays,       // no value
  display_mode,          // no value
  window_list,           // no value
  activate_application,  // ActivationError::refused
  ax_application,        // no value
  ax_set_frontmost,      // AxError::cannot_complete
  ax_windows,            // AxError::cannot_complete
  ax_set_minimized,      // AxError::cannot_complete
  ax_raise,              // AxError::cannot_complete
  capture,               // CaptureError::no_image
  create_event_tap,      // TapError::refused
  attach_event_tap,      // TapError::no_source
  open,                  // the error text given to fail_call (default "No such file or directory")
  read_defaults,         // the error text given to fail_call (default "No such file or directory")
};
inline constexpr std::size_t call_kinds = 17;

// BGRA colour of one pixel.
using Color = std::array<std::uint8_t, 4>;
constexpr Color bgra(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return Color{b, g, r, a};
}

struct SimDisplay {
  DisplayId id = 1;
  Rect bounds{0, 0, 1920, 1080};  // global points
  double scale = 1.0;             // pixels per point
  // The mode answered for the display; by default width = bounds.width and pixel_width =
  // width * scale. Set to script odd modes (width 0, pixel width 0).
  std::optional<DisplayMode> mode{};
  bool mode_readable = true;  // false: display_mode() answers no value
};

struct SimWindow {
  WindowNumber number = 0;
  Pid pid = 0;
  std::string owner{};  // owner name
  std::string title{};  // window name
  Rect frame{};         // global points
  std::int64_t layer = 0;
  bool minimized = false;  // off screen; accessibility can un-minimise it
  bool hidden = false;     // off screen otherwise (another space, ordered out)
  // false: the window lets pointer input through to what lies below (a click-through
  // overlay); window_at passes over it.
  bool takes_input = true;
  Color color = bgra(200, 200, 200);
  // Pixels drawn at the frame's top-left corner, one image pixel per device pixel;
  // clipped to the frame.
  std::optional<Image> content{};
  // Replaces the entry the window list shows for this window (malformed entries).
  std::optional<Value> entry{};

  bool on_screen() const { return !minimized && !hidden; }
};

struct PostedEvent {
  std::variant<MouseEvent, KeyEvent> event{};
  Instant at{};              // clock time of the post
  std::thread::id thread{};  // the posting thread
  bool dropped = false;      // posted without the accessibility permission

  const MouseEvent* mouse() const { return std::get_if<MouseEvent>(&event); }
  const KeyEvent* key() const { return std::get_if<KeyEvent>(&event); }
};

// What happened to one injected input event.
struct InputOutcome {
  bool swallowed = false;     // an active tap swallowed it
  std::size_t taps_seen = 0;  // callbacks that saw it
};

// A tap as the test sees it.
struct TapInfo {
  TapSpec spec{};
  bool attached = false;
  bool enabled = false;
  bool running = false;
  bool alive = true;  // false once the tap object is destroyed
};

struct ToolCall {
  std::string tool{};               // "open" or "defaults"
  std::vector<std::string> args{};  // open: the one target
  Duration delay_or_limit{};        // open: the delay; defaults: the time limit
};

class SimPlatform final : public Platform {
 public:
  // `clock`: null gives a SimClock in auto-advance mode.
  explicit SimPlatform(std::shared_ptr<Clock> clock = nullptr);
  ~SimPlatform() override;
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // Platform
  std::string_view name() const override { return "sim"; }
  CapabilityReport capabilities() override;
  EventPoster& events() override;
  Displays& displays() override;
  WindowList& windows() override;
  Activation& activation() override;
  ScreenCapture& capture() override;
  EventTaps& taps() override;
  Permissions& permissions() override;
  Clock& clock() override;
  SystemTools& tools() override;
  GlobalHotkeys& hotkeys() override;

  // The global shortcuts, for a test to press and release them.
  SimHotkeys& sim_hotkeys();

  // The clock as a SimClock; null when another clock was given.
  SimClock* sim_clock();

  // ---- failures ----
  // Makes calls number nth .. nth + times - 1 of `call`, counted from now (1 = the next
  // call), fail. `message` is the error text where the call's error is a text.
  void fail_call(Call call, int nth = 1, int times = 1, std::string message = {});
  void fail_always(Call call, std::string message = {});
  void clear_failures();
  // Calls made so far of a kind (failed ones included).
  std::size_t call_count(Call call) const;

  // ---- displays ----
  void set_displays(std::vector<SimDisplay> displays, DisplayId main);
  void set_main_display(DisplayId main);
  std::vector<SimDisplay> display_layout() const;

  // ---- windows (front to back) ----
  void add_window(SimWindow window);       // in front of every other window
  void add_window_back(SimWindow window);  // behind every other window
  bool remove_window(WindowNumber number);
  bool raise_window(WindowNumber number);  // to the front
  bool update_window(WindowNumber number, const std::function<void(SimWindow&)>& change);
  std::optional<SimWindow> window(WindowNumber number) const;
  std::vector<SimWindow> window_stack() const;  // front to back
  // An entry shown in the window lists ahead of every window, not tied to a window
  // (a value that is not a dictionary, a dictionary without a number, ...). Shown by
  // including_window when its kCGWindowNumber reads as that number.
  void add_raw_entry(Value entry);
  void clear_raw_entries();
  // Extra running applications that have no window.
  void add_application(Pid pid);

  // ---- frame buffer ----
  void set_desktop_color(Color color);
  // The next captures answer these images (in order) instead of rendering.
  void script_capture(Image image);

  // ---- input ----
  void set_pointer(Point p);
  Point pointer() const;
  // What the desktop says of mouse button `button` (left, right, center) being held; unset:
  // it cannot tell.
  void set_mouse_button_down(std::uint32_t button, std::optional<bool> down);
  std::vector<PostedEvent> posted() const;
  std::vector<MouseEvent> mouse_events() const;
  std::vector<KeyEvent> key_events() const;
  void clear_posted();

  // ---- activation ----
  // Scripts the result of activate_application for one pid (default: success when the
  // process has a window or was added as an application, else no_application).
  void script_activation(Pid pid, std::expected<void, ActivationError> result);
  // Scripts the windows attribute of an application (default: its windows, front to back).
  void script_ax_windows(Pid pid, std::expected<AxWindows, AxError> result);
  // The front application: the last one activated, else the owner of the front window.
  Pid frontmost_pid() const;
  // Every activation and accessibility call, in order, as text:
  //   "activate 42", "ax_application 42", "frontmost 42 1", "windows 42",
  //   "minimized 42/7 0", "raise 42/7".
  std::vector<std::string> activation_log() const;
  void clear_activation_log();

  // ---- event taps ----
  // Passes an event through the taps that are attached, enabled and match it, newest
  // first; taps not yet running hold it until they run. The outcome is ready once every tap
  // has seen it or one swallowed it.
  std::shared_future<InputOutcome> inject(const InputEvent& event);
  // Events held back and injected as soon as a tap starts running.
  void script_input(std::vector<InputEvent> events);
  // Disables every enabled tap and sends each the notice (tap_disabled_by_timeout or
  // tap_disabled_by_user_input).
  void disable_taps(EventType notice);
  // Taps created so far, oldest first.
  std::vector<TapInfo> tap_infos() const;
  // Blocks (real time, at most `timeout`) until `n` taps are running.
  bool wait_for_running_taps(std::size_t n,
                             std::chrono::milliseconds timeout = std::chrono::seconds{5});
  // Whether posted events also pass through the taps, as synthetic input does on a real
  // desktop (default false: taps see only injected input). Dropped posts never do.
  void set_posted_input_reaches_taps(bool reaches);
  // Makes create_event_tap refuse a location.
  void refuse_tap_location(TapLocation location, bool refused = true);

  // ---- permissions ----
  void set_permission(Permission p, bool granted);
  // Whether request() grants the permission (default false: the user has not answered).
  void set_request_grants(Permission p, bool grants);
  std::size_t request_count(Permission p) const;

  // ---- system tools ----
  // The answer of read_defaults for exactly these arguments.
  void script_defaults(std::vector<std::string> args,
                       std::expected<ProcessResult, std::string> answer);
  std::vector<ToolCall> tool_calls() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  SimHotkeys hotkeys_;
};

}  // namespace platform::sim
