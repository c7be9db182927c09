// Synthetic input through the XTest extension: pointer motion, buttons, the wheel, keys by
// keysym with modifiers, and Unicode text.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/keymap.h"

namespace platform::x11 {

// X pointer button numbers.
enum class XButton : unsigned { Left = 1, Middle = 2, Right = 3 };

// One step of a pointer batch: with a button (1..9), the pointer goes to (x, y) unless it is
// there already and the button is pressed or released there; without one, a motion to (x, y).
// A step `here` presses or releases its button wherever the pointer is now, without asking
// where that is or moving it ((x, y) is where it was last seen).
struct PointerStep {
  int x = 0;
  int y = 0;
  unsigned button = 0;
  bool down = false;
  bool here = false;
};

// Which step of a batch failed first, and why.
struct PointerStepFailure {
  std::size_t index = 0;
  XFailure failure;
};

class InputPoster {
 public:
  // Fails when the server has no XTest extension.
  static XResult<InputPoster> create(Connection& conn);

  // Moves the pointer to a root position.
  XResult<void> move(int x, int y);
  // The same, but without any event when the pointer is there already.
  XResult<void> move_unless_there(int x, int y);
  // Presses or releases a button (1..9).
  XResult<void> button(unsigned button, bool down);
  // Sends the steps back to back and waits for the server once, at the end: one round trip
  // for a batch of motions, two when a step has a button (where the pointer is must be asked
  // first, since a motion to the place it is at is still a motion event for clients). Once
  // the first request is out every step is sent even when the server refuses one, so a
  // release always follows its press; the first refused step is answered. A step with a
  // button out of range fails the batch before anything is sent.
  // Without `wait` the steps are only flushed to the server: nothing the server could refuse
  // is sent (buttons and positions are checked here), so the only failure is a lost
  // connection; flush() waits for them. With `here` steps alone that is no round trip.
  std::expected<void, PointerStepFailure> pointer_steps(std::span<const PointerStep> steps,
                                                        bool wait = true);
  // Wheel clicks: positive dy scrolls up (button 4), negative down (5); positive dx left
  // (6), negative right (7), as event taps report them.
  XResult<void> wheel(int dx, int dy);

  // Presses or releases the key of a keysym, without touching modifiers. A keysym the
  // keyboard lacks is placed on a spare keycode, which stays mapped until the key is
  // released through this poster.
  XResult<void> key(KeySym sym, bool down);
  // Presses or releases the key that types `sym` in the current layout (any group's
  // symbols, any shift level): for the press, Shift and the level-3 modifier (AltGr) are
  // pressed or let go just around it as that key needs, and put back afterwards. A symbol
  // the layout lacks is lent a spare keycode, as key() does. The release goes to the key the
  // press went to.
  XResult<void> key_symbol(KeySym sym, bool down);

  // Presses and releases a key with the given X modifiers held (`state` as ShiftMask,
  // ControlMask, ...). Modifiers already held stay held; the ones pressed here are released.
  XResult<void> key_tap(KeySym sym, unsigned modifiers);

  // Presses the modifier keys of `modifiers` (X mask) that are not held already, and
  // answers the keys pressed, for release_keys(). On failure nothing stays pressed.
  XResult<std::vector<KeyCode>> press_modifiers(unsigned modifiers);
  // Releases keys (in reverse order).
  XResult<void> release_keys(const std::vector<KeyCode>& keys);

  // Types a UTF-32 text. Characters that the keymap lacks are typed through spare keycodes
  // remapped for the purpose, paced so that clients resolve each key before its keycode is
  // reused; the keycodes are restored afterwards.
  XResult<void> type_text(std::u32string_view text);

  // Sends everything queued to the server and waits until it is processed.
  void flush();

  const ModifierBits& modifier_bits() const { return mods_; }
  // Current X modifier state of the keyboard (from the pointer query).
  unsigned modifier_state() const;

  // How long a remapped keycode stays untouched after its key went up, when the focused
  // client cannot be asked whether it has read its keys (no _NET_WM_PING).
  static constexpr std::chrono::milliseconds kRemapPace{100};
  // The longest wait for a client's answer to a ping.
  static constexpr std::chrono::milliseconds kPingTimeout{1000};

 private:
  explicit InputPoster(Connection& conn);
  XResult<void> fake_key(KeyCode code, bool down);
  // Waits until the focused client has read the events sent so far (by a ping), or for
  // `fallback` when it does not answer pings.
  void wait_for_focused_client(std::chrono::milliseconds fallback);
  // Called before a spare keycode gets a symbol. A client loads the keymap when it looks up
  // its first key, and only afterwards asks to hear of changes (Xlib does so, and sends that
  // request with its next flush): a remap in between never reaches it, and the borrowed key
  // reads as NoSymbol there. So the keys sent just before are let through first.
  void settle_before_remap();
  XResult<KeyCode> modifier_keycode(KeySym sym);

  // The keyboard description, read again when older than a second or when a symbol was
  // not found in it.
  std::shared_ptr<const KeyboardLayout> xkb(bool fresh);
  // Presses (down) or releases the keys of modifier row `bit` that are held now / were
  // let go; answers the keys touched.
  std::vector<KeyCode> held_keys_of(unsigned bit);

  Connection* conn_;
  ModifierBits mods_;
  std::shared_ptr<const KeyboardLayout> xkb_;
  std::chrono::steady_clock::time_point xkb_at_{};
  // Keys pressed by key_symbol and not yet released: symbol -> keycode.
  std::map<KeySym, KeyCode> symbol_keys_;
};

}  // namespace platform::x11
