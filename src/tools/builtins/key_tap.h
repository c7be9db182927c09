// The key tools: "key_tap" presses and releases one key with optional modifier flags,
// "key_down" presses a key and leaves it down, "key_up" releases it. Arguments: `key` (a
// label: named key, else one character), `code` (a physical key name such as "KeyA"),
// `modifiers` {alt, ctrl, shift, meta} (tap only), `vk_code` (accepted, never read).
// Data: {"status": "tapped" | "down" | "up"}. Errors: "INVALID_ARGUMENT",
// "ACCESSIBILITY_PERMISSION_DENIED", "CG_EVENT_FAILED".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/keycodes.h"
#include "tools/types.h"

namespace tools::builtins {

namespace key_tap {

enum class KeyMode { Tap, Down, Up };

// The named-key table: "F1".."F12", "Alt"/"Option", "Win"/"Meta"/"Super"/"Command",
// "Shift", "Control", "Tab", "Enter", "Space", "Escape", "Delete" (forward delete),
// "Backspace" and the four arrows. Exact, case-sensitive.
std::optional<platform::VirtualKey> map_named_key_macos(std::string_view label);

// The character table: a text of exactly one byte; a lower-case letter counts as its upper
// case; letters, digits, space and ' , - . / ; = [ \ ] `.
std::optional<platform::VirtualKey> map_single_char_macos(std::string_view text);

// The code table: "KeyA".."KeyZ", "Digit0".."Digit9", punctuation names, "Enter", "Tab",
// "Space", "Backspace", "Escape", left and right modifier names (both sides give the left
// key's code), "F1".."F12" and the arrows. Exact, case-sensitive.
std::optional<platform::VirtualKey> map_code_macos(std::string_view code);

// The key code of the arguments: a code-table hit on `code` wins; else `key` through the
// named-key and character tables; else `code` through the named-key table.
std::optional<platform::VirtualKey> resolve_key_code(const Json& args);

// The event flags of `modifiers`: ctrl 0x40000, shift 0x20000, alt 0x80000, meta 0x100000,
// each only when its member is JSON true.
std::uint64_t modifier_mask(const Json& args);

// Posts one key event with the flags left as they are; "CG_EVENT_FAILED" on failure.
std::optional<std::string> send_key_event_macos(platform::Platform& p, platform::VirtualKey code,
                                                bool down);

// The shared body of the three tools.
ToolResult invoke_key_action(platform::Platform& p, const Json& args, KeyMode mode);

}  // namespace key_tap

class KeyTapTool final : public Tool {
 public:
  explicit KeyTapTool(PlatformRef platform = {}) : platform_(std::move(platform)) {}
  std::string_view name() const override { return "key_tap"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  PlatformRef platform_;
};

class KeyDownTool final : public Tool {
 public:
  explicit KeyDownTool(PlatformRef platform = {}) : platform_(std::move(platform)) {}
  std::string_view name() const override { return "key_down"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  PlatformRef platform_;
};

class KeyUpTool final : public Tool {
 public:
  explicit KeyUpTool(PlatformRef platform = {}) : platform_(std::move(platform)) {}
  std::string_view name() const override { return "key_up"; }
  ToolSchema schema() const override;
  ToolResult invoke(const ToolContext& ctx, Json args) const override;

 private:
  PlatformRef platform_;
};

// How often a release is tried again when posting it failed after its press went out.
inline constexpr int kReleaseRetries = 3;

// Posts a key release (or a text release) after a failed one, so that a press already
// posted is never left held. Answers whether one of the attempts went out.
bool post_release_after_failure(platform::Platform& p, const platform::KeyEvent& release);

// Posts `press` down, then up; a release that fails is tried again (post_release_after_failure)
// so that the key is not left held. Answers whether both went out.
bool post_key_press(platform::Platform& p, platform::KeyEvent press);

}  // namespace tools::builtins
