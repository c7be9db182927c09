// The pieces replayed input is made of: keys the replay holds down, modifier keys held
// around one tool call, and recorded pointer positions mapped onto where (and how large)
// their window is now.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/targets.h"
#include "platform/platform.h"
#include "recording/replay_focus.h"
#include "recording/types.h"
#include "tools/executor.h"
#include "window_guard/window_guard.h"

namespace recording {

// A key the replay pressed and has not released yet; at least one member is present.
struct PressedKey {
  std::optional<std::string> key{};
  std::optional<std::string> code{};
  std::optional<std::uint32_t> vk_code{};

  static std::optional<PressedKey> from_event(const RecordedEvent& event);
  bool matches_event(const RecordedEvent& event) const;
  // {"key", "code", "vk_code"}, each null when absent.
  Json to_args() const;
  bool operator==(const PressedKey&) const = default;
};

// `data.vk_code` when it is a non-negative JSON integer (its low 32 bits).
std::optional<std::uint32_t> event_vk_code(const RecordedEvent& event);

// Runs `tool` with the held modifiers pressed around it (ctrl, alt, shift, meta down in this
// order, up in reverse). A modifier that cannot be pressed releases those already pressed
// and answers its failure without running the tool.
tools::ToolResult invoke_with_active_modifiers(const tools::ToolExecutor& executor,
                                               std::string_view label, std::string_view tool,
                                               Json args, const RecordedModifiers& held);

using Dimensions = std::pair<double, double>;
struct ScreenPoint32 {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint32&) const = default;
};

std::optional<Dimensions> recorded_dimensions(const RecordedEvent& event,
                                              const std::optional<RecordingWindowRect>& start,
                                              bool client);
std::optional<Dimensions> current_dimensions(platform::Platform& plat,
                                             const std::optional<WindowGuardSpec>& guard,
                                             const std::optional<RecordingWindowRect>& start);

// While one lives, the window frames that resolve_click_coords and resolve_drag_coords look
// up on its thread are kept for `ttl`: a replay posting a hundred pointer movements a
// second reads a window's place a few times a second, not once or twice per movement.
class WindowFrameCache {
 public:
  explicit WindowFrameCache(std::chrono::milliseconds ttl);
  ~WindowFrameCache();
  WindowFrameCache(const WindowFrameCache&) = delete;
  WindowFrameCache& operator=(const WindowFrameCache&) = delete;
  std::optional<window_guard::WindowRect> get(platform::Platform& plat,
                                              const WindowGuardSpec& guard);

 private:
  struct Entry {
    std::optional<window_guard::WindowRect> frame;
    platform::Instant at;
  };
  std::chrono::milliseconds ttl_;
  WindowFrameCache* previous_;
  std::map<std::string, Entry> frames_;
};

// Where a recorded pointer position lands now: relative to the live window (scaled by its
// change of size), else to the start rectangle, else the recorded screen position.
std::optional<ScreenPoint32> resolve_click_coords(platform::Platform& plat,
                                                  const RecordedEvent& event,
                                                  const std::optional<RecordingWindowRect>& start,
                                                  const std::optional<WindowGuardSpec>& guard);

// As resolve_click_coords, except that events recorded on the desktop keep their screen
// position.
std::optional<ScreenPoint32> resolve_drag_coords(platform::Platform& plat,
                                                 const RecordedEvent& event,
                                                 const std::optional<RecordingWindowRect>& start,
                                                 const std::optional<WindowGuardSpec>& guard,
                                                 const std::optional<EventWindowInfo>& info);

}  // namespace recording
