// The framework's global-shortcut facility: keyboard combinations written as text
// ("F8", "CTRL+F8", "ALT+SHIFT+A") claimed for the whole desktop, with a handler called on
// every press and every release.
//
// Grammar: pieces joined by "+", each trimmed of white space and read case-insensitively;
// empty pieces are skipped. Modifiers: CTRL (CONTROL), ALT (OPTION), SHIFT, SUPER (META,
// CMD, COMMAND, WIN). Exactly one key: a letter, a digit, F1 to F24, UP, DOWN, LEFT,
// RIGHT, ESC (ESCAPE), TAB, ENTER (RETURN), SPACE.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "platform/hotkeys.h"

namespace framework {

enum class ShortcutState { Pressed, Released };

// Called on a thread of the facility's choosing, once per press (auto-repeated presses
// included) and once per release, in the order they happened. Must return quickly.
using ShortcutHandler = std::function<void(ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Parses `text` and claims the combination. Fails with a display text when the text is no
  // shortcut or the system refuses the combination (another program holds it).
  virtual Result<void> register_shortcut(std::string_view text, ShortcutHandler handler) = 0;
  // Releases every shortcut registered through this facility; their handlers are not called
  // after this returns.
  virtual Result<void> unregister_all() = 0;
};

// A parsed combination: the key's keysym and the modifier flags (platform event flags).
struct Shortcut {
  platform::Keysym keysym = 0;
  std::uint64_t flags = 0;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Errors: "empty shortcut", "unknown shortcut key: {piece}", "more than one key in
// shortcut: {text}", "shortcut has no key: {text}".
Result<Shortcut> parse_shortcut(std::string_view text);

// The facility over the platform's global hotkeys (X11 key grabs, or the simulated ones).
class PlatformGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit PlatformGlobalShortcuts(platform::GlobalHotkeys& hotkeys) : hotkeys_(hotkeys) {}
  ~PlatformGlobalShortcuts() override;

  Result<void> register_shortcut(std::string_view text, ShortcutHandler handler) override;
  Result<void> unregister_all() override;

 private:
  platform::GlobalHotkeys& hotkeys_;
  std::mutex mu_;
  std::vector<platform::HotkeyId> ids_;
};

}  // namespace framework
