#include "click_engine/click_engine.h"

#include <array>
#include <chrono>

#include "platform/platform.h"
#include "screen/activation.h"
#include "screen/displays.h"

namespace click_engine {

std::string_view name(ClickButton button) {
  switch (button) {
    case ClickButton::Left:
      return "Left";
    case ClickButton::Right:
      return "Right";
    case ClickButton::Middle:
      return "Middle";
  }
  return "Left";
}

std::string_view name(ClickStatus status) {
  switch (status) {
    case ClickStatus::Idle:
      return "Idle";
    case ClickStatus::Running:
      return "Running";
    case ClickStatus::Stopped:
      return "Stopped";
    case ClickStatus::Error:
      return "Error";
  }
  return "Idle";
}

std::string ClickError::text() const {
  switch (kind_) {
    case Kind::InvalidParams:
      return "invalid params: " + detail_;
    case Kind::PermissionDenied:
      return "permission denied: " + detail_;
    case Kind::PlatformError:
      return "platform error: " + detail_;
    case Kind::UnsupportedPlatform:
      return "unsupported platform: " + detail_;
    case Kind::AlreadyStopped:
      return "already stopped";
    case Kind::ThreadJoinFailed:
      return "thread join failed: " + detail_;
  }
  return detail_;
}

ClickResult PlatformClickAdapter::click(std::int32_t x, std::int32_t y, ClickButton button) {
  if (platform_) return platform::click(*platform_, x, y, button);
  return platform::click(x, y, button);
}

ClickResult PlatformClickAdapter::stream_click(std::int32_t x, std::int32_t y, ClickButton button,
                                               bool at_pointer) {
  const auto posting =
      at_pointer ? platform::Posting::stream_at_pointer : platform::Posting::stream;
  return platform::click(platform_ ? *platform_ : ::platform::current(), x, y, button, posting);
}

void PlatformClickAdapter::settle() {
  (platform_ ? *platform_ : ::platform::current()).events().settle_posted();
}

namespace platform {

namespace {

using ::platform::EventType;

struct ButtonEvents {
  EventType down;
  EventType up;
  std::uint32_t number;
};

ButtonEvents events_for(ClickButton button) {
  switch (button) {
    case ClickButton::Left:
      return {EventType::left_mouse_down, EventType::left_mouse_up, ::platform::mouse_button::left};
    case ClickButton::Right:
      return {EventType::right_mouse_down, EventType::right_mouse_up,
              ::platform::mouse_button::right};
    case ClickButton::Middle:
      return {EventType::other_mouse_down, EventType::other_mouse_up,
              ::platform::mouse_button::center};
  }
  return {EventType::left_mouse_down, EventType::left_mouse_up, ::platform::mouse_button::left};
}

constexpr std::chrono::nanoseconds kRepeatWindow{500'000'000};
constexpr std::int64_t kRepeatDistance = 2;  // points, either axis

}  // namespace

LastClickState& last_click_state() {
  thread_local LastClickState state;
  return state;
}

std::int64_t next_click_state(const LastClickState& last, ::platform::Instant now, std::int32_t x,
                              std::int32_t y, ClickButton button) {
  if (!last.time || last.button != button) return 1;
  const std::int64_t dx = static_cast<std::int64_t>(x) - last.x;
  const std::int64_t dy = static_cast<std::int64_t>(y) - last.y;
  if (dx < -kRepeatDistance || dx > kRepeatDistance || dy < -kRepeatDistance ||
      dy > kRepeatDistance)
    return 1;
  const auto since = now >= *last.time ? now - *last.time : std::chrono::nanoseconds{0};
  if (since > kRepeatWindow) return 1;
  const std::int64_t next = last.click_state < 1 ? 1 : last.click_state + 1;
  return next > 2 ? 2 : next;
}

ClickResult click(::platform::Platform& platform, std::int32_t x, std::int32_t y,
                  ClickButton button, Posting posting) {
  if (!platform.permissions().check(::platform::Permission::accessibility)) {
    return std::unexpected(
        ClickError::permission_denied(std::string(screen::kAccessibilityPermissionDenied)));
  }
  // A point off every display is refused, not pinned to an edge or wrapped onto another place;
  // like a refused permission, it does not count as the previous click.
  if (!screen::point_on_display(platform, x, y))
    return std::unexpected(ClickError::invalid_params(screen::off_display_text(x, y)));
  const ButtonEvents types = events_for(button);

  const ::platform::Instant now = platform.clock().now();
  LastClickState& last = last_click_state();
  const std::int64_t state = next_click_state(last, now, x, y, button);
  // Recorded before posting: a click that then fails still counts as the previous click.
  last = LastClickState{now, state, x, y, button};

  const ::platform::Point at{static_cast<double>(x), static_cast<double>(y)};
  const std::array<::platform::MouseEvent, 2> pair{
      ::platform::MouseEvent{
          .type = types.down, .location = at, .button = types.number, .click_state = state},
      ::platform::MouseEvent{
          .type = types.up, .location = at, .button = types.number, .click_state = state},
  };
  // Both events are created before either is posted, so no failure leaves the button held.
  auto posted = posting == Posting::single ? platform.events().post_mouse_events(pair)
                                           : platform.events().post_mouse_stream(
                                                 pair, posting == Posting::stream_at_pointer);
  if (!posted) {
    const ::platform::GroupPostError& e = posted.error();
    if (e.error == ::platform::PostError::source_unavailable) {
      return std::unexpected(ClickError::platform_error("macOS event source init failed"));
    }
    return std::unexpected(ClickError::platform_error(e.index == 0 ? "macOS down event failed"
                                                                   : "macOS up event failed"));
  }
  return {};
}

ClickResult click(std::int32_t x, std::int32_t y, ClickButton button) {
  return click(::platform::current(), x, y, button);
}

}  // namespace platform

}  // namespace click_engine
