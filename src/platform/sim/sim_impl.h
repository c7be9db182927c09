// Internal to the simulated desktop: the object that implements every facility.
#pragma once

#include <memory>

#include "platform/sim/sim_state.h"

namespace platform::sim {

class SimPlatform::Impl final : public EventPoster,
                                public Displays,
                                public WindowList,
                                public Activation,
                                public ScreenCapture,
                                public EventTaps,
                                public Permissions,
                                public SystemTools {
 public:
  explicit Impl(std::shared_ptr<Clock> clock);

  std::shared_ptr<detail::State> state;

  // EventPoster
  std::expected<void, PostError> post_mouse_event(const MouseEvent& event) override;
  std::expected<void, PostError> post_key_event(const KeyEvent& event) override;
  std::expected<void, GroupPostError> post_mouse_events(
      std::span<const MouseEvent> events) override;
  std::optional<Point> pointer_location() override;
  std::optional<bool> mouse_button_down(std::uint32_t button) override;

  // Displays
  std::optional<std::vector<DisplayId>> active_displays() override;
  DisplayId main_display() override;
  Rect display_bounds(DisplayId id) override;
  std::optional<DisplayMode> display_mode(DisplayId id) override;

  // WindowList
  std::optional<Array> window_list(WindowListOption option, WindowNumber relative_to) override;
  std::optional<InputWindow> focused_window() override;
  std::optional<InputWindow> window_at(Point p) override;

  // Activation
  std::expected<void, ActivationError> activate_application(Pid pid) override;
  std::optional<AxElement> ax_application(Pid pid) override;
  std::expected<void, AxError> ax_set_frontmost(const AxElement& app, bool frontmost) override;
  std::expected<AxWindows, AxError> ax_windows(const AxElement& app) override;
  std::expected<void, AxError> ax_set_minimized(const AxElement& window, bool minimized) override;
  std::expected<void, AxError> ax_raise(const AxElement& window) override;

  // ScreenCapture
  std::expected<void, CaptureError> capture_rect(DisplayId display, const Rect& rect,
                                                 Image& out) override;

  // EventTaps
  std::expected<std::unique_ptr<EventTap>, TapError> create_event_tap(
      const TapSpec& spec, TapCallback callback) override;

  // Permissions
  bool check(Permission p) override;
  bool request(Permission p) override;

  // SystemTools
  std::expected<void, std::string> open(const std::string& target, Duration delay) override;
  std::expected<ProcessResult, std::string> read_defaults(const std::vector<std::string>& args,
                                                          Duration limit) override;
};

}  // namespace platform::sim
