#include "platform/x11/keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/events.h"
#include "platform/x11/connection.h"

namespace platform::x11 {

std::uint64_t ModifierBits::to_mac_flags(unsigned state) const {
  std::uint64_t f = 0;
  if (state & shift) f |= event_flags::shift;
  if (state & control) f |= event_flags::control;
  if (state & alt) f |= event_flags::alternate;
  if (state & super) f |= event_flags::command;
  if (state & lock) f |= event_flags::alpha_shift;
  return f;
}

unsigned ModifierBits::from_mac_flags(std::uint64_t flags) const {
  unsigned s = 0;
  if (flags & event_flags::shift) s |= shift;
  if (flags & event_flags::control) s |= control;
  if (flags & event_flags::alternate) s |= alt;
  if (flags & event_flags::command) s |= super;
  return s;
}

ModifierBits read_modifier_bits(Display* dpy) {
  ModifierBits bits;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return bits;
  auto find_mod = [&](KeySym wanted) -> unsigned {
    KeyCode kc = XKeysymToKeycode(dpy, wanted);
    if (!kc) return 0;
    for (int mod = 0; mod < 8; ++mod)
      for (int i = 0; i < map->max_keypermod; ++i)
        if (map->modifiermap[mod * map->max_keypermod + i] == kc) return 1u << mod;
    return 0;
  };
  if (unsigned m = find_mod(XK_Alt_L)) bits.alt = m;
  if (unsigned m = find_mod(XK_Super_L)) bits.super = m;
  if (unsigned m = find_mod(XK_Num_Lock)) bits.num_lock = m;
  XFreeModifiermap(map);
  return bits;
}

KeyboardMap KeyboardMap::read(Display* dpy) {
  KeyboardMap m;
  if (!display_alive(dpy)) return m;  // no keys at all
  XDisplayKeycodes(dpy, &m.min_, &m.max_);
  int count = m.max_ - m.min_ + 1;
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(m.min_), count, &per);
  if (syms) {
    m.per_code_ = per;
    m.syms_.assign(syms, syms + static_cast<std::size_t>(count) * per);
    XFree(syms);
  }
  return m;
}

KeySym KeyboardMap::keysym_at(KeyCode code, int level) const {
  if (code < min_ || code > max_ || level >= per_code_) return NoSymbol;
  return syms_[static_cast<std::size_t>(code - min_) * per_code_ + level];
}

std::optional<KeyLocation> KeyboardMap::find(KeySym sym) const {
  if (sym == NoSymbol) return std::nullopt;
  // Prefer an unshifted location anywhere over a shifted one.
  for (int level = 0; level < 2 && level < per_code_; ++level)
    for (int code = min_; code <= max_; ++code) {
      KeySym here = keysym_at(static_cast<KeyCode>(code), level);
      if (here == sym) return KeyLocation{static_cast<KeyCode>(code), level == 1};
      // A key with only a lower-case symbol also types the upper case with Shift.
      if (level == 1 && here == NoSymbol) {
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(keysym_at(static_cast<KeyCode>(code), 0), &lower, &upper);
        if (upper == sym && lower != upper) return KeyLocation{static_cast<KeyCode>(code), true};
      }
    }
  return std::nullopt;
}

std::vector<KeyCode> KeyboardMap::spare_keycodes() const {
  std::vector<KeyCode> out;
  for (int code = min_; code <= max_; ++code) {
    bool empty = true;
    for (int l = 0; l < per_code_ && empty; ++l)
      if (keysym_at(static_cast<KeyCode>(code), l) != NoSymbol) empty = false;
    if (empty) out.push_back(static_cast<KeyCode>(code));
  }
  return out;
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::read(Display* dpy) {
  if (!display_alive(dpy)) return nullptr;
  XkbDescPtr desc = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (!desc) return nullptr;
  if (!desc->map) {
    XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
    return nullptr;
  }
  return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(desc));
}

KeyboardLayout::~KeyboardLayout() { XkbFreeKeyboard(desc_, XkbAllComponentsMask, True); }

KeySym KeyboardLayout::lookup(KeyCode code, unsigned state) const {
  if (code < desc_->min_key_code || code > desc_->max_key_code) return NoSymbol;
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  if (!XkbTranslateKeyCode(desc_, code, state, &consumed, &sym)) return NoSymbol;
  // Caps Lock that the key's type does not use gives the upper case, as clients apply it.
  if ((state & LockMask) && !(consumed & LockMask)) {
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    sym = upper;
  }
  return sym;
}

std::optional<KeyboardLayout::Found> KeyboardLayout::find(KeySym sym, unsigned state,
                                                          unsigned level3) const {
  if (sym == NoSymbol) return std::nullopt;
  const unsigned levels = ShiftMask | level3;
  const unsigned held = state & levels;
  const unsigned base = state & ~levels;
  std::optional<Found> best;
  int best_cost = 99;
  for (int code = desc_->min_key_code; code <= desc_->max_key_code; ++code) {
    for (unsigned mods : {0u, unsigned{ShiftMask}, level3, ShiftMask | level3}) {
      if (level3 == 0 && (mods & ~unsigned{ShiftMask})) continue;
      if (lookup(static_cast<KeyCode>(code), base | mods) != sym) continue;
      const int cost = __builtin_popcount(mods ^ held);
      if (cost < best_cost) {
        best_cost = cost;
        best = Found{static_cast<KeyCode>(code), mods};
      }
    }
    if (best_cost == 0) break;
  }
  return best;
}

unsigned modifier_bit_of(Display* dpy, KeySym sym) {
  const KeyCode kc = XKeysymToKeycode(dpy, sym);
  if (!kc) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned bit = 0;
  for (int mod = 0; mod < 8 && !bit; ++mod)
    for (int i = 0; i < map->max_keypermod; ++i)
      if (map->modifiermap[mod * map->max_keypermod + i] == kc) bit = 1u << mod;
  XFreeModifiermap(map);
  return bit;
}

KeySyms borrowed_key_symbols(KeySym sym) {
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(sym, &lower, &upper);
  if (lower == upper || lower == NoSymbol || upper == NoSymbol) return KeySyms{sym, NoSymbol};
  return KeySyms{lower, upper};
}

XResult<void> set_key_symbols(Display* dpy, const std::map<KeyCode, KeySyms>& keys) {
  if (keys.empty()) return {};
  XkbDescPtr xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb && !xkb->map) {
    XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
    xkb = nullptr;
    if (!display_alive(dpy)) return std::unexpected(XFailure{"connection to the X server lost"});
  }
  if (!xkb) {
    if (!display_alive(dpy)) return std::unexpected(XFailure{"connection to the X server lost"});
    // No keyboard extension: the core request, one key at a time. A pair of symbols is a
    // letter's two cases there too.
    ErrorTrap trap(dpy);
    for (const auto& [code, key] : keys) {
      KeySym pair[2] = {key.lower, key.upper != NoSymbol ? key.upper : key.lower};
      XChangeKeyboardMapping(dpy, code, 2, pair, 1);
    }
    if (auto e = trap.sync()) return std::unexpected(ErrorTrap::failure("keyboard remap", *e));
    return {};
  }
  XkbMapChangesRec changes{};
  bool ok = true;
  for (const auto& [code, key] : keys) {
    if (key.lower == NoSymbol) {
      int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
      ok = ok && XkbChangeTypesOfKey(xkb, code, 0, XkbGroup1Mask, types, &changes) == Success;
      continue;
    }
    const bool cased = key.upper != NoSymbol;
    int types[XkbNumKbdGroups] = {cased ? XkbAlphabeticIndex : XkbOneLevelIndex};
    const int width = cased ? 2 : 1;
    ok = ok && XkbChangeTypesOfKey(xkb, code, width, XkbGroup1Mask, types, &changes) == Success;
    KeySym* syms = ok ? XkbResizeKeySyms(xkb, code, width) : nullptr;
    if (!syms) {
      ok = false;
      continue;
    }
    syms[0] = key.lower;
    if (cased) syms[1] = key.upper;
  }
  XResult<void> result;
  if (!ok) {
    result = std::unexpected(XFailure{"cannot prepare the keyboard map change"});
  } else if (!display_alive(dpy)) {
    result = std::unexpected(XFailure{"connection to the X server lost"});
  } else {
    // One request for the whole range of keys touched.
    changes.changed |= XkbKeySymsMask;
    changes.first_key_sym = keys.begin()->first;
    changes.num_key_syms =
        static_cast<unsigned char>(keys.rbegin()->first - keys.begin()->first + 1);
    ErrorTrap trap(dpy);
    if (!XkbChangeMap(dpy, xkb, &changes))
      result = std::unexpected(XFailure{"keyboard map change refused"});
    else if (auto e = trap.sync())
      result = std::unexpected(ErrorTrap::failure("keyboard remap", *e));
  }
  XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
  return result;
}

KeySym keysym_for_codepoint(char32_t cp) {
  switch (cp) {
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    case U'\b':
      return XK_BackSpace;
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) return NoSymbol;  // controls
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return NoSymbol;
  if (cp < 0x100) return static_cast<KeySym>(cp);
  return static_cast<KeySym>(0x01000000u | cp);
}

}  // namespace platform::x11
