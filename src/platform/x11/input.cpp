#include "platform/x11/input.h"

#include "platform/x11/windows.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

XFailure lost_failure() { return XFailure{"connection to the X server lost"}; }

// Only one text is typed, and one spare keycode borrowed, at a time in this process: they
// would take the same spare keycodes otherwise.
std::mutex g_typing_mutex;

// When this process last sent a key event (any connection: the keyboard is one).
std::atomic<Clock::rep> g_last_key_sent{0};

void note_key_sent() {
  g_last_key_sent.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// What is left of the pace since the last key event sent (zero when it is long past).
std::chrono::milliseconds pace_left(std::chrono::milliseconds pace) {
  const Clock::time_point last{Clock::duration(g_last_key_sent.load(std::memory_order_relaxed))};
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last);
  return since >= pace ? std::chrono::milliseconds(0) : pace - since;
}

// Tells one ping from another: clients send the timestamp back with the answer.
std::atomic<long> g_ping_serial{1};

// Spare keycodes lent to keysyms the keyboard lacks while their key is down. Process-wide,
// because every connection of this process shares the one server keymap.
class RemapPool {
 public:
  static RemapPool& instance() {
    static auto* pool = new RemapPool;  // never destroyed: keys may be given back during exit
    return *pool;
  }

  // The keycode lent to `sym`, if any.
  std::optional<KeyCode> find(KeySym sym) {
    std::lock_guard lock(mutex_);
    for (const auto& [code, s] : slots_)
      if (s == sym) return code;
    return std::nullopt;
  }

  // Lends a spare keycode to `sym`.
  XResult<KeyCode> borrow(Display* dpy, KeySym sym) {
    std::lock_guard typing(g_typing_mutex);
    std::lock_guard lock(mutex_);
    if (!display_alive(dpy)) return std::unexpected(lost_failure());
    std::vector<KeyCode> spares = KeyboardMap::read(dpy).spare_keycodes();
    if (spares.empty()) return std::unexpected(XFailure{"no spare keycode for this key"});
    const KeyCode code = spares.back();
    if (auto r = set_key_symbols(dpy, {{code, KeySyms{sym}}}); !r)
      return std::unexpected(r.error());
    slots_[code] = sym;
    return code;
  }

  // Takes a lent keycode back, leaving it without symbols. The caller has made sure that
  // clients resolved the key events sent with it.
  void give_back(Display* dpy, KeyCode code) {
    std::lock_guard typing(g_typing_mutex);
    std::lock_guard lock(mutex_);
    if (slots_.erase(code) == 0) return;
    // A server that went away took its keymap with it.
    if (display_alive(dpy)) set_key_symbols(dpy, {{code, KeySyms{}}});
  }

 private:
  std::mutex mutex_;
  std::map<KeyCode, KeySym> slots_;
};

}  // namespace

XResult<InputPoster> InputPoster::create(Connection& conn) {
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(conn.get(), &ev, &err, &major, &minor))
    return std::unexpected(XFailure{"the X server has no XTEST extension"});
  return InputPoster(conn);
}

InputPoster::InputPoster(Connection& conn) : conn_(&conn), mods_(read_modifier_bits(conn.get())) {}

void InputPoster::flush() {
  if (conn_->alive()) XSync(conn_->get(), False);
}

unsigned InputPoster::modifier_state() const {
  XkbStateRec st{};
  if (conn_->alive() && XkbGetState(conn_->get(), XkbUseCoreKbd, &st) == Success) return st.mods;
  return 0;
}

XResult<void> InputPoster::move(int x, int y) {
  if (!conn_->alive()) return std::unexpected(lost_failure());
  Display* d = conn_->get();
  ErrorTrap trap(d);
  XTestFakeMotionEvent(d, conn_->screen(), x, y, CurrentTime);
  if (auto e = trap.sync()) return std::unexpected(ErrorTrap::failure("pointer move", *e));
  return {};
}

XResult<void> InputPoster::move_unless_there(int x, int y) {
  if (!conn_->alive()) return std::unexpected(lost_failure());
  Display* d = conn_->get();
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (XQueryPointer(d, conn_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask) && rx == x &&
      ry == y)
    return {};
  return move(x, y);
}

XResult<void> InputPoster::button(unsigned b, bool down) {
  if (b < 1 || b > 9) return std::unexpected(XFailure{"no such pointer button"});
  if (!conn_->alive()) return std::unexpected(lost_failure());
  Display* d = conn_->get();
  ErrorTrap trap(d);
  XTestFakeButtonEvent(d, b, down ? True : False, CurrentTime);
  if (auto e = trap.sync()) return std::unexpected(ErrorTrap::failure("pointer button", *e));
  return {};
}

std::expected<void, PointerStepFailure> InputPoster::pointer_steps(
    std::span<const PointerStep> steps, bool wait) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const unsigned b = steps[i].button;
    if (b > 9 || (steps[i].here && b == 0))
      return std::unexpected(PointerStepFailure{i, XFailure{"no such pointer button"}});
  }
  if (steps.empty()) return {};
  if (!conn_->alive()) return std::unexpected(PointerStepFailure{0, lost_failure()});
  Display* d = conn_->get();
  // Where the pointer is, asked once for the first step that presses or releases a button
  // at a place and followed through the batch from then on.
  bool known = false;
  int px = 0, py = 0;
  // Without a wait nothing is trapped: no request sent here can be refused.
  std::optional<ErrorTrap> trap;
  if (wait) trap.emplace(d);
  // The first request of each step, to tell which step a refusal belongs to (short batches
  // keep them on the stack).
  std::array<unsigned long, 8> few{};
  std::vector<unsigned long> many;
  if (wait && steps.size() > few.size()) many.resize(steps.size());
  unsigned long* first_serial = many.empty() ? few.data() : many.data();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Any request may be where Xlib notices that the server went away: none follows then.
    if (!conn_->alive()) return std::unexpected(PointerStepFailure{i, lost_failure()});
    const PointerStep& s = steps[i];
    if (wait) first_serial[i] = NextRequest(d);
    if (s.here) {
      XTestFakeButtonEvent(d, s.button, s.down ? True : False, CurrentTime);
      known = false;  // wherever it was: asked again if a later step needs it
      continue;
    }
    if (s.button && !known) {
      Window root = None, child = None;
      int wx = 0, wy = 0;
      unsigned mask = 0;
      if (!XQueryPointer(d, conn_->root(), &root, &child, &px, &py, &wx, &wy, &mask))
        px = py = INT_MIN;  // on another screen: always moved
      known = true;
      if (!conn_->alive()) return std::unexpected(PointerStepFailure{i, lost_failure()});
    }
    if (!s.button || px != s.x || py != s.y) {
      XTestFakeMotionEvent(d, conn_->screen(), s.x, s.y, CurrentTime);
      known = true;
      px = s.x;
      py = s.y;
      if (s.button && !conn_->alive())
        return std::unexpected(PointerStepFailure{i, lost_failure()});
    }
    if (s.button) XTestFakeButtonEvent(d, s.button, s.down ? True : False, CurrentTime);
  }
  if (!wait) {
    if (conn_->alive()) XFlush(d);
    if (!conn_->alive())
      return std::unexpected(PointerStepFailure{steps.size() - 1, lost_failure()});
    return {};
  }
  if (auto e = trap->sync()) {
    // The step whose requests hold the failed one; a lost connection is the last step's.
    std::size_t index = steps.size() - 1;
    if (e->serial != 0) {
      while (index > 0 && first_serial[index] > e->serial) --index;
    }
    return std::unexpected(PointerStepFailure{index, ErrorTrap::failure("pointer", *e)});
  }
  return {};
}

XResult<void> InputPoster::wheel(int dx, int dy) {
  if (!conn_->alive()) return std::unexpected(lost_failure());
  Display* d = conn_->get();
  ErrorTrap trap(d);
  // Any request may be where Xlib notices that the server went away: none follows then.
  auto clicks = [&](unsigned b, int n) {
    for (int i = 0; i < n && conn_->alive(); ++i) {
      XTestFakeButtonEvent(d, b, True, CurrentTime);
      if (conn_->alive()) XTestFakeButtonEvent(d, b, False, CurrentTime);
    }
  };
  clicks(dy > 0 ? 4 : 5, dy > 0 ? dy : -dy);
  clicks(dx > 0 ? 6 : 7, dx > 0 ? dx : -dx);
  if (auto e = trap.sync()) return std::unexpected(ErrorTrap::failure("wheel", *e));
  return {};
}

XResult<void> InputPoster::fake_key(KeyCode code, bool down) {
  if (!conn_->alive()) return std::unexpected(lost_failure());
  Display* d = conn_->get();
  ErrorTrap trap(d);
  XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
  note_key_sent();
  if (auto e = trap.sync()) return std::unexpected(ErrorTrap::failure("key event", *e));
  return {};
}

XResult<KeyCode> InputPoster::modifier_keycode(KeySym sym) {
  if (!conn_->alive()) return std::unexpected(lost_failure());
  KeyCode kc = XKeysymToKeycode(conn_->get(), sym);
  if (!kc) return std::unexpected(XFailure{"the keyboard has no modifier key for this modifier"});
  return kc;
}

XResult<void> InputPoster::key(KeySym sym, bool down) {
  if (!conn_->alive()) return std::unexpected(lost_failure());
  Display* d = conn_->get();
  RemapPool& pool = RemapPool::instance();
  auto give_back = [&](KeyCode code) {
    wait_for_focused_client(kRemapPace);
    pool.give_back(d, code);
  };
  // A key that is down on a borrowed keycode: repeat or release it there.
  if (auto lent = pool.find(sym)) {
    auto r = fake_key(*lent, down);
    if (!down) give_back(*lent);
    return r;
  }
  if (auto loc = KeyboardMap::read(d).find(sym)) return fake_key(loc->keycode, down);
  // Not on the keyboard: a press borrows a spare keycode until its release.
  settle_before_remap();
  if (!conn_->alive()) return std::unexpected(lost_failure());
  auto code = pool.borrow(d, sym);
  if (!code) return std::unexpected(code.error());
  auto r = fake_key(*code, down);
  if (!down || !r) give_back(*code);
  return r;
}

std::shared_ptr<const KeyboardLayout> InputPoster::xkb(bool fresh) {
  const auto now = std::chrono::steady_clock::now();
  if (fresh || !xkb_ || now - xkb_at_ > std::chrono::seconds(1)) {
    xkb_ = KeyboardLayout::read(conn_->get());
    xkb_at_ = now;
  }
  return xkb_;
}

std::vector<KeyCode> InputPoster::held_keys_of(unsigned bit) {
  std::vector<KeyCode> out;
  if (bit == 0 || !conn_->alive()) return out;
  Display* d = conn_->get();
  char keys[32] = {};
  XQueryKeymap(d, keys);
  XModifierKeymap* map = XGetModifierMapping(d);
  if (!map) return out;
  int row = 0;
  while (row < 8 && !(bit & (1u << row))) ++row;
  for (int i = 0; row < 8 && i < map->max_keypermod; ++i) {
    const KeyCode kc = map->modifiermap[row * map->max_keypermod + i];
    if (kc && (keys[kc / 8] & (1 << (kc % 8)))) out.push_back(kc);
  }
  XFreeModifiermap(map);
  return out;
}

XResult<void> InputPoster::key_symbol(KeySym sym, bool down) {
  if (!conn_->alive()) return std::unexpected(lost_failure());
  Display* d = conn_->get();
  if (!down) {
    if (auto it = symbol_keys_.find(sym); it != symbol_keys_.end()) {
      const KeyCode code = it->second;
      symbol_keys_.erase(it);
      return fake_key(code, false);
    }
    // Never pressed here (or pressed before this poster existed): the key that types it
    // now, else the keycode lent to it.
    if (RemapPool::instance().find(sym)) return key(sym, false);
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    if (auto board = xkb(false))
      if (auto found =
              board->find(sym, st.mods | (st.group << 13), modifier_bit_of(d, XK_ISO_Level3_Shift)))
        return fake_key(found->keycode, false);
    return {};  // nothing to let go of
  }
  if (auto it = symbol_keys_.find(sym); it != symbol_keys_.end())
    return fake_key(it->second, true);  // held already: a repeat on the same key
  XkbStateRec st{};
  if (XkbGetState(d, XkbUseCoreKbd, &st) != Success) st = XkbStateRec{};
  const unsigned state = st.mods | (st.group << 13);
  const unsigned level3 = modifier_bit_of(d, XK_ISO_Level3_Shift);
  std::optional<KeyboardLayout::Found> found;
  if (auto board = xkb(false)) found = board->find(sym, state, level3);
  if (!found)
    if (auto board = xkb(true)) found = board->find(sym, state, level3);
  if (!found) return key(sym, true);  // not in the layout: a lent keycode
  // Shift and level 3 as the key needs them for this press, then as they were.
  std::vector<KeyCode> pressed, released;
  XResult<void> result;
  for (const unsigned bit : {unsigned{ShiftMask}, level3}) {
    if (bit == 0) continue;
    const bool want = (found->mods & bit) != 0;
    const bool have = (st.mods & bit) != 0;
    if (want == have) continue;
    if (want) {
      auto kc = modifier_keycode(bit == ShiftMask ? XK_Shift_L : XK_ISO_Level3_Shift);
      if (!kc) {
        result = std::unexpected(kc.error());
        break;
      }
      if (result = fake_key(*kc, true); !result) break;
      pressed.push_back(*kc);
    } else {
      for (KeyCode kc : held_keys_of(bit)) {
        if (result = fake_key(kc, false); !result) break;
        released.push_back(kc);
      }
      if (!result) break;
    }
  }
  if (result) result = fake_key(found->keycode, true);
  if (result) symbol_keys_[sym] = found->keycode;
  auto undone = release_keys(pressed);
  for (KeyCode kc : released) {
    auto r = fake_key(kc, true);
    if (undone && !r) undone = r;
  }
  if (result && !undone) result = undone;
  return result;
}

XResult<std::vector<KeyCode>> InputPoster::press_modifiers(unsigned modifiers) {
  const unsigned held = modifier_state();
  struct Mod {
    unsigned mask;
    KeySym sym;
  };
  const Mod order[] = {{ControlMask, XK_Control_L},
                       {mods_.alt, XK_Alt_L},
                       {ShiftMask, XK_Shift_L},
                       {mods_.super, XK_Super_L}};
  std::vector<KeyCode> pressed;
  for (const Mod& m : order) {
    if (!(modifiers & m.mask) || (held & m.mask)) continue;
    auto kc = modifier_keycode(m.sym);
    XResult<void> r = kc ? fake_key(*kc, true) : XResult<void>(std::unexpected(kc.error()));
    if (!r) {
      release_keys(pressed);
      return std::unexpected(r.error());
    }
    pressed.push_back(*kc);
  }
  return pressed;
}

XResult<void> InputPoster::release_keys(const std::vector<KeyCode>& keys) {
  XResult<void> result;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    auto r = fake_key(*it, false);
    if (result && !r) result = r;
  }
  return result;
}

XResult<void> InputPoster::key_tap(KeySym sym, unsigned modifiers) {
  auto pressed = press_modifiers(modifiers);
  if (!pressed) return std::unexpected(pressed.error());
  XResult<void> result = key(sym, true);
  if (result) result = key(sym, false);
  // Whatever failed, no modifier pressed here stays down.
  auto released = release_keys(*pressed);
  if (result && !released) result = released;
  return result;
}

void InputPoster::settle_before_remap() { wait_for_focused_client(pace_left(kRemapPace)); }

void InputPoster::wait_for_focused_client(std::chrono::milliseconds fallback) {
  if (!conn_->alive()) return;
  Display* d = conn_->get();
  XSync(d, False);
  if (!conn_->alive()) return;
  const Window focus = active_window(*conn_);
  bool pings = false;
  if (focus != None && conn_->alive()) {
    Atom* protocols = nullptr;
    int n = 0;
    ErrorTrap trap(d);
    if (XGetWMProtocols(d, focus, &protocols, &n) && !trap.first_error()) {
      const Atom ping = conn_->atom("_NET_WM_PING");
      for (int i = 0; i < n; ++i)
        if (protocols[i] == ping) pings = true;
    }
    if (protocols) XFree(protocols);
  }
  if (!pings) {
    if (fallback.count() > 0) std::this_thread::sleep_for(fallback);
    return;
  }
  // A client answers a ping when it reads it, after every event queued before it: once the
  // answer is back, the keys sent earlier have been looked up. The answer goes to the root
  // window, watched here on a connection of its own so that this one gets no events.
  auto watcher = Connection::open(DisplayString(d));
  if (!watcher) {
    std::this_thread::sleep_for(fallback);
    return;
  }
  Display* w = watcher->get();
  XSelectInput(w, watcher->root(), SubstructureNotifyMask);
  const Atom protocols_atom = watcher->atom("WM_PROTOCOLS");
  const Atom ping = watcher->atom("_NET_WM_PING");
  const long stamp = g_ping_serial.fetch_add(1, std::memory_order_relaxed);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = focus;
  ev.xclient.message_type = protocols_atom;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(ping);
  ev.xclient.data.l[1] = stamp;
  ev.xclient.data.l[2] = static_cast<long>(focus);
  if (!watcher->alive()) return;
  {
    ErrorTrap trap(w);
    XSendEvent(w, focus, False, NoEventMask, &ev);
    if (trap.sync()) {
      std::this_thread::sleep_for(fallback);
      return;
    }
  }
  const auto end = Clock::now() + kPingTimeout;
  while (Clock::now() < end && watcher->alive()) {
    while (watcher->alive() && XPending(w) > 0) {
      XEvent got;
      XNextEvent(w, &got);
      if (got.type == ClientMessage && got.xclient.message_type == protocols_atom &&
          static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == stamp &&
          static_cast<Window>(got.xclient.data.l[2]) == focus)
        return;
    }
    pollfd f{ConnectionNumber(w), POLLIN, 0};
    poll(&f, 1, 10);
  }
}

XResult<void> InputPoster::type_text(std::u32string_view text) {
  if (!conn_->alive()) return std::unexpected(lost_failure());
  Display* d = conn_->get();
  std::lock_guard typing(g_typing_mutex);
  const KeyboardMap km = KeyboardMap::read(d);
  const std::vector<KeyCode> spares = km.spare_keycodes();
  const unsigned caps = modifier_state() & LockMask;
  auto shift_kc = modifier_keycode(XK_Shift_L);
  if (!conn_->alive()) return std::unexpected(lost_failure());

  std::vector<KeySym> syms;
  syms.reserve(text.size());
  bool any_missing = false;
  for (char32_t cp : text) {
    const KeySym sym = keysym_for_codepoint(cp);
    // A character without a key (a control character) is refused with the whole text before
    // anything is typed, never dropped from it.
    if (sym == NoSymbol) return std::unexpected(XFailure{"a character of the text has no key"});
    syms.push_back(sym);
    if (!km.find(sym)) any_missing = true;
  }
  if (any_missing && spares.empty())
    return std::unexpected(XFailure{"no spare keycode to type this character"});

  std::vector<KeyCode> touched;  // every spare remapped during this text
  auto restore = [&] {
    if (touched.empty()) return;
    wait_for_focused_client(kRemapPace);
    std::map<KeyCode, KeySyms> none;
    for (KeyCode kc : touched) none[kc] = KeySyms{};
    // A server that went away took its keymap with it.
    if (conn_->alive()) set_key_symbols(d, none);
  };
  // Sends one request unless the server went away, which any request may be where Xlib
  // notices: after that no request is made at all.
  auto send_key = [&](KeyCode code, bool down) {
    if (!conn_->alive()) return false;
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    return true;
  };

  XResult<void> result;
  std::size_t pos = 0;
  while (pos < syms.size() && result) {
    if (!conn_->alive()) {
      result = std::unexpected(lost_failure());
      break;
    }
    // One round: the characters up to the point where the spares run out. Their keycodes
    // are all remapped before the first of them is typed, and stay so until clients had
    // time to resolve every key of the round. A letter's key carries both of its cases.
    std::map<KeySym, KeyCode> assigned;  // by the lower case (or only) symbol of the key
    std::map<KeyCode, KeySyms> round;
    std::size_t end = pos;
    for (; end < syms.size(); ++end) {
      const KeySym sym = syms[end];
      if (km.find(sym)) continue;
      const KeySyms key = borrowed_key_symbols(sym);
      if (assigned.contains(key.lower)) continue;
      if (assigned.size() == spares.size()) break;
      const KeyCode kc = spares[assigned.size()];
      assigned[key.lower] = kc;
      round[kc] = key;
    }
    // Before the first change of the keymap, the focused client reads the keys sent so far
    // (later rounds wait for it anyway).
    if (touched.empty() && !assigned.empty()) settle_before_remap();
    for (const auto& [kc, key] : round)
      if (std::find(touched.begin(), touched.end(), kc) == touched.end()) touched.push_back(kc);
    if (!conn_->alive()) {
      result = std::unexpected(lost_failure());
      break;
    }
    if (auto r = set_key_symbols(d, round); !r) {
      result = std::unexpected(r.error());
      break;
    }
    for (; pos < end; ++pos) {
      const KeySym sym = syms[pos];
      KeyLocation loc;
      if (auto found = km.find(sym)) {
        loc = *found;
      } else {
        const KeySyms key = borrowed_key_symbols(sym);
        loc = KeyLocation{assigned.at(key.lower), key.upper != NoSymbol && sym == key.upper};
      }
      // Caps Lock inverts letters, on the keyboard's own keys and on borrowed ones alike.
      KeySym lower = NoSymbol, upper = NoSymbol;
      XConvertCase(sym, &lower, &upper);
      if (caps && lower != upper) loc.shift = !loc.shift;
      if (loc.shift && !shift_kc) {
        result = std::unexpected(shift_kc.error());
        break;
      }
      ErrorTrap trap(d);
      const bool sent = (!loc.shift || send_key(*shift_kc, true)) && send_key(loc.keycode, true) &&
                        send_key(loc.keycode, false) && (!loc.shift || send_key(*shift_kc, false));
      note_key_sent();
      if (!sent) {
        result = std::unexpected(lost_failure());
        break;
      }
      if (auto e = trap.sync()) {
        result = std::unexpected(ErrorTrap::failure("typing", *e));
        break;
      }
    }
    if (pos < syms.size() && result) wait_for_focused_client(kRemapPace);
  }
  restore();
  return result;
}

}  // namespace platform::x11
