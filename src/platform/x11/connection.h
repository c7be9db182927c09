// X server connections for the X11 back end: one connection per thread, RAII for the
// display and for every X resource, and error traps that turn asynchronous protocol
// errors (BadWindow, BadMatch, BadAccess, ...) into values.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {

// A failure of an X call, as a value.
struct XFailure {
  std::string message;
  int error_code = 0;    // X error code (BadAccess, ...) when the failure came from the server
  int request_code = 0;  // major opcode of the failing request, 0 when unknown
};

template <class T>
using XResult = std::expected<T, XFailure>;

// An open connection to the X server. Not thread-safe: use one per thread.
class Connection {
 public:
  // Opens the display named by `name`, or $DISPLAY when empty.
  static XResult<Connection> open(const std::string& name = {});

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Display* get() const { return dpy_; }
  Window root() const;
  int screen() const;
  int screen_width() const;
  int screen_height() const;
  // False once the server connection broke; every later call on it is pointless.
  bool alive() const;

  // How many connections of this process are open now (a leak check for tests).
  static std::size_t open_count();

  // Interns an atom (cached per connection by Xlib itself).
  Atom atom(const char* name, bool only_if_exists = false) const;

  struct State;  // liveness, shared with the process-wide error handlers

 private:
  explicit Connection(Display* dpy, std::unique_ptr<State> state);
  void close();

  Display* dpy_ = nullptr;
  std::unique_ptr<State> state_;
};

// False once the server of one of our connections went away. Xlib must not be called on
// such a display again (extension requests on it crash inside the library); displays that
// are not ours count as alive.
bool display_alive(Display* dpy);

// The description of one X protocol error.
struct XErrorInfo {
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
  unsigned long resource = 0;
  std::string text;
  unsigned long serial = 0;  // of the request that failed (0: the connection was lost)
};

// Collects the protocol errors of requests made on one display by this thread while it is
// alive. Errors raised by requests made before it was created are not its concern.
// Nested traps on one thread are allowed; the innermost one sees the errors.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap();

  // Waits for the server to process every request so far (XSync) and answers the first
  // error seen since the trap was set, if any. On a connection whose server went away it
  // makes no call and answers a failure of its own (error code 0).
  std::optional<XErrorInfo> sync();
  // The first error seen so far, without a round trip.
  const std::optional<XErrorInfo>& first_error() const { return first_; }

  // Turns the first error into a failure value with `what` as context.
  static XFailure failure(const std::string& what, const XErrorInfo& info);

 private:
  friend int trap_error_handler(Display*, XErrorEvent*);
  Display* dpy_;
  unsigned long first_serial_;
  std::optional<XErrorInfo> first_;
  ErrorTrap* outer_;
};

// Deleters for data Xlib hands out.
struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Reads a property of a window. Format-32 data comes back as `long`s, as Xlib delivers it.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;  // number of items of `format` bits
  XPtr<unsigned char> data;

  bool empty() const { return !data || count == 0; }
  const long* longs() const { return reinterpret_cast<const long*>(data.get()); }
  std::string text() const;  // format 8 data as bytes (embedded NULs end nothing)
};
std::optional<Property> get_property(Display* dpy, Window w, Atom prop, Atom type = AnyPropertyType,
                                     long max_longs = 1 << 20);

}  // namespace platform::x11
