// The permission and system commands: permission checks and requests, the platform's name
// and function-key mode, the pointer position, and opening web links and the log folder with
// the desktop's opener.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "platform/types.h"
#include "shell/dispatcher.h"

namespace shell {

struct FunctionKeyMode {
  std::string platform;
  std::optional<bool> f_keys_are_standard;  // none: undetermined
};

constexpr auto json_description(pavro::json::Tag<FunctionKeyMode>) {
  namespace json = pavro::json;
  using R = FunctionKeyMode;
  return json::record<R>(
      "FunctionKeyMode", json::field("platform", &R::platform),
      json::field("fKeysAreStandard", &R::f_keys_are_standard).optional().null_if_none());
}

// A function-key preference as a preferences reader prints it: trimmed, ASCII letters in
// either case; "0"/"1", "true"/"false" or a decimal integer (non-zero: standard function
// keys). Anything else, an empty text, a lone sign or a number beyond 64 bits is undetermined.
std::optional<bool> parse_fn_state(std::string_view raw);

// The function-key mode, logged ("function key mode detected") and printed as
// "[hotkey][fn-mode] ..." to the shell's standard output. X11 has no system-wide setting
// that swaps the function keys for media keys, so they are always standard here; nothing is
// run to find out.
FunctionKeyMode get_function_key_mode(const Console& console);

// "[hotkey][fn-mode] platform={}, fn_state_raw={}, f_keys_are_standard={}, read_error={}".
std::string fn_mode_detail_line(std::string_view platform, std::string_view raw,
                                std::optional<bool> standard, std::string_view read_error);

// A web link the opener may be given: the URL in its normalised form, or the error text
// ("invalid external url: {}" or "unsupported url scheme"). Only http and https links.
std::expected<std::string, std::string> external_url(std::string_view url);

// The pointer position as whole points: truncated toward zero, clamped to 32 bits, 0 for a
// coordinate that is not a number.
struct CursorPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

constexpr auto json_description(pavro::json::Tag<CursorPosition>) {
  namespace json = pavro::json;
  return json::record<CursorPosition>("CursorPosition", json::field("x", &CursorPosition::x),
                                      json::field("y", &CursorPosition::y));
}

CursorPosition cursor_position(const platform::Point& location);

// The rows of the permission and system commands.
void add_system_commands(CommandTable& table);

}  // namespace shell
