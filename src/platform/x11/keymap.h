// Keyboard-mapping helpers of the X11 back end: modifier bits, the core keymap, and the
// keysyms that type Unicode text.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/connection.h"

namespace platform::x11 {

// Which X modifier bits carry Alt, Super, NumLock on this server (they vary by keymap).
struct ModifierBits {
  unsigned shift = ShiftMask;
  unsigned lock = LockMask;
  unsigned control = ControlMask;
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned num_lock = Mod2Mask;

  // X modifier state -> event flags (shift, control, alternate, command, caps lock).
  std::uint64_t to_mac_flags(unsigned state) const;
  // Event flags -> X modifier state (the four ordinary modifiers only).
  unsigned from_mac_flags(std::uint64_t flags) const;
};
ModifierBits read_modifier_bits(Display* dpy);

// Where a keysym sits on the keyboard: its keycode and whether Shift selects it.
struct KeyLocation {
  KeyCode keycode = 0;
  bool shift = false;
};

// A snapshot of the core keyboard mapping.
class KeyboardMap {
 public:
  static KeyboardMap read(Display* dpy);

  // The keysym on the first two levels of some keycode; level 1 means Shift.
  std::optional<KeyLocation> find(KeySym sym) const;
  // The unshifted keysym of a keycode (NoSymbol when none).
  KeySym keysym_at(KeyCode code, int level = 0) const;
  // Keycodes with no keysym at all: free to be remapped for a while.
  std::vector<KeyCode> spare_keycodes() const;
  int min_keycode() const { return min_; }
  int max_keycode() const { return max_; }

 private:
  int min_ = 8;
  int max_ = 8;
  int per_code_ = 0;
  std::vector<KeySym> syms_;
};

// The keyboard as XKB describes it: every key's symbols by layout group and shift level, and
// which modifiers select each level. It answers what a key types in a given state, and which
// key (with which Shift / level-3 state) types a given symbol in the current layout.
class KeyboardLayout {
 public:
  // A snapshot of the server's keyboard; none without the keyboard extension.
  static std::shared_ptr<const KeyboardLayout> read(Display* dpy);
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // The symbol of a key in a state (modifier bits and the group in bits 13-14, as X events
  // carry them), with Caps Lock's upper case applied as clients apply it. NoSymbol: none.
  KeySym lookup(KeyCode code, unsigned state) const;

  // A key that types `sym` when pressed in `state` with its Shift and `level3` bits replaced
  // by `mods`; the key that needs the fewest of those bits changed, lowest keycode first.
  struct Found {
    KeyCode keycode = 0;
    unsigned mods = 0;  // the Shift and level-3 bits to hold for the press
  };
  std::optional<Found> find(KeySym sym, unsigned state, unsigned level3) const;

  int min_keycode() const { return desc_->min_key_code; }
  int max_keycode() const { return desc_->max_key_code; }

 private:
  explicit KeyboardLayout(XkbDescPtr desc) : desc_(desc) {}
  XkbDescPtr desc_;
};

// The modifier bit that a keysym's key sets (ISO_Level3_Shift: usually Mod5); 0 when no key
// of the keyboard has it or it sets no modifier.
unsigned modifier_bit_of(Display* dpy, KeySym sym);

// The symbols of a borrowed key: one symbol on a single level (`upper` NoSymbol), or a
// letter's lower and upper case, between which Shift and Caps Lock choose as they do on the
// keyboard's own letter keys (either gives the upper case, both together the lower case).
// All NoSymbol: the key has no symbol.
struct KeySyms {
  KeySym lower = NoSymbol;
  KeySym upper = NoSymbol;
};

// The symbols of the key that types `sym`: both cases for a letter, else `sym` alone. A
// lower-case letter on a single-level key would come out in upper case with Caps Lock on:
// the client converts what the key type does not consume.
KeySyms borrowed_key_symbols(KeySym sym);

// Gives keys new symbols in one request, so that clients hear of it once. Only for keys this
// program borrowed (spare keycodes).
XResult<void> set_key_symbols(Display* dpy, const std::map<KeyCode, KeySyms>& keys);

// The keysym that enters a Unicode code point: Latin-1 keysyms for Latin-1, the Unicode
// keysym range otherwise, the keyboard's own keys for newline, tab and backspace.
KeySym keysym_for_codepoint(char32_t cp);

}  // namespace platform::x11
