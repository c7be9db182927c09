// The action-tool contract: every synthesised action is a Tool with a fixed name that takes
// JSON arguments and answers one uniform ToolResult. Also the rules several tools share:
// reading integer coordinates, reading the `window` argument, and checking a window identity
// before posting input.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/targets.h"
#include "platform/platform.h"
#include "screen/activation.h"
#include "tools/errors.h"
#include "window_guard/window_guard.h"

namespace tools {

// Objects that tools build key by key are maps ordered by key, as nlohmann::json's default
// object is: whatever the insertion order, keys are written in ascending byte order.
using Json = nlohmann::json;
using pavro::config::WindowGuardSpec;

// What Tool::schema answers. Nothing in the application reads it; it documents the tool.
struct ToolSchema {
  std::string name;
  std::string description;  // one line
  Json parameters;          // {"type": "object", "properties": {...}[, "required": [...]]}
};

// The per-call context the executor builds.
struct ToolContext {
  std::optional<WindowGuardSpec> window_guard;
  std::string session_id;
  std::optional<std::string> step_id;
  std::uint64_t run_id = 0;
  // The caller's stop: a "wait" it cuts short answers "CANCELLED" at once. The default
  // token can never be stopped, and "wait" then sleeps the whole time.
  std::stop_token stop;
};

// The outcome of one call. `data` is always an object; on failure it is empty unless the
// tool documents otherwise.
struct ToolResult {
  bool success = false;
  std::optional<std::string> error_code;
  Json data = Json::object();
  std::uint64_t latency_ms = 0;
  // On some failures, what a person needs beyond the code: the argument refused and why
  // ("x: must be an integer within the signed 32-bit range ..."). Callers branch on the code
  // only; empty when the code says it all.
  std::string message;

  static ToolResult ok(Json data, std::uint64_t latency_ms);
  static ToolResult fail(std::string code, std::uint64_t latency_ms, Json data = Json::object());
  // A failure with its message (and an empty `data`).
  static ToolResult refuse(std::string code, std::string message, std::uint64_t latency_ms);
};

// An action tool. A tool never throws and never aborts on any argument: every failure is a
// ToolResult whose `success` is false. Tool objects do not change after construction (the
// screen reader's capture cache apart, which has its own lock), so invoke is const.
class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string_view name() const = 0;
  virtual ToolSchema schema() const = 0;
  virtual ToolResult invoke(const ToolContext& ctx, Json args) const = 0;
};

// The platform a tool works on: the one it was given, or the process-wide platform at each
// call (platform::current()).
class PlatformRef {
 public:
  PlatformRef() = default;
  PlatformRef(std::shared_ptr<platform::Platform> p) : p_(std::move(p)) {}  // NOLINT
  platform::Platform& get() const { return p_ ? *p_ : platform::current(); }
  const std::shared_ptr<platform::Platform>& shared() const { return p_; }

 private:
  std::shared_ptr<platform::Platform> p_;
};

// Measures a call's milliseconds on the platform's monotonic clock: whole milliseconds,
// rounded down.
class Stopwatch {
 public:
  explicit Stopwatch(platform::Clock& clock) : clock_(clock), start_(clock.now()) {}
  std::uint64_t elapsed_ms() const { return platform::whole_millis(clock_.now() - start_); }

 private:
  platform::Clock& clock_;
  platform::Instant start_;
};

// ---- shared argument rules -----------------------------------------------------------------

// A coordinate, offset or size refused: missing or not a JSON integer (a fraction, an
// exponent form, a text, ...), or an integer beyond the signed 32-bit range, which is never
// cut to its low bits: 2^32 + 300 would act as 300 and land somewhere nobody asked for.
struct CoordinateError {
  bool out_of_range = false;
  std::string message;  // "<name>: <why>", e.g. "x: must be an integer within the signed ..."
};

// A coordinate, offset or size: a JSON integer within the signed 32-bit range, negative or
// not. `name` is how the message names it (default: `key`; "points[2].x", "offset.dx").
std::expected<std::int32_t, CoordinateError> coordinate_argument(const Json& args,
                                                                 std::string_view key,
                                                                 std::string_view name = {});

// coordinate_argument's value, or none for any refusal (and when `args` is not an object).
std::optional<std::int32_t> read_coordinate(const Json& args, std::string_view key);

// The answer for a refused coordinate: "INVALID_PARAMS" for one out of range, else
// `missing_code` ("MISSING_X", ...); with the refusal's message either way.
ToolResult coordinate_failure(const CoordinateError& error, std::string_view missing_code,
                              std::uint64_t latency_ms);

// The member `key` of `args` when `args` is an object holding it; null otherwise.
const Json* member(const Json& args, std::string_view key);

// The `window` argument read into a WindowGuardSpec; none when it is missing or is not an
// object. Unknown members are ignored; see window_spec_from_value for the member rules.
std::optional<WindowGuardSpec> window_spec_from_args(const Json& args);

// A window object read into a spec (never fails): `hwnd` a non-negative integer within 64
// unsigned bits (else absent); `pid` the same, then its low 32 bits; `exe` the text or "";
// `class` and `title` the text when it is one (empty counts) else absent; `cacheHwnd` and
// `cachePid` equal to `hwnd` and `pid`.
WindowGuardSpec window_spec_from_value(const Json& window);

// Whether a window identity is checked before input is posted: its trimmed `exe` is not
// empty, or it has a `class` or a `title`. A spec of only `hwnd` and `pid` is not checked.
bool window_spec_is_checkable(const WindowGuardSpec& spec);

// "WINDOW_NOT_FOUND", "NOT_FOREGROUND", "ACTIVATE_FAILED", "UNSUPPORTED".
std::string_view guard_error_code(window_guard::WindowGuardError error);

// The window check of the pointer tools: the identity is the context's guard when present,
// else `from_args`; when it is checkable, `validate_for_runtime` of `guard` must pass.
// Answers the failure's error code, or none when the action may go ahead.
std::optional<std::string> check_window(window_guard::WindowGuard& guard, const ToolContext& ctx,
                                        const WindowGuardSpec& from_args);

// Whether the platform may post input now. Input posted without the accessibility grant is
// dropped by the system, so the input tools refuse to post it and answer
// screen::kAccessibilityPermissionDenied ("ACCESSIBILITY_PERMISSION_DENIED").
bool may_post_input(platform::Platform& p);

// "INVALID_PARAMS": the answer of a pointer tool given a point off every display. Such a
// point is never posted: the system would pin it to an edge of the screen or wrap it onto
// another place, and the action would land somewhere the caller did not ask for.
inline constexpr std::string_view kPointOffDisplay = kInvalidParams;

// Whether the location of every event lies on a display (screen::point_on_display).
bool events_on_display(platform::Platform& p, std::span<const platform::MouseEvent> events);

// The first event whose location lies on no display, as a message naming the point ("point
// (5000, 300) is off every display"); none when every one lies on a display.
std::optional<std::string> event_off_display(platform::Platform& p,
                                             std::span<const platform::MouseEvent> events);

// A tool's `window` schema entry: {"type": "object", "description": ..., "properties":
// {hwnd, pid (number), exe, class, title (string)}}, descriptions and "required" left out.
Json plain_window_schema(std::string_view description);

}  // namespace tools
