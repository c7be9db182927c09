#include "shell/commands_system.h"

#include <curl/curl.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "base/text.h"
#include "logger/dispatch.h"
#include "platform/permissions.h"
#include "shell/startup.h"

namespace shell {

namespace {

using platform::Permission;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

using base::ascii_lower;
using base::is_ascii_alpha;
using base::is_ascii_digit;

// The scheme a URL text starts with (a letter, then letters, digits, "+", "-" or ".", then
// ":"), lower-cased; none when it starts with none.
std::optional<std::string> url_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text.front())) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      std::string scheme(text.substr(0, i));
      for (char& s : scheme) s = ascii_lower(s);
      return scheme;
    }
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return std::nullopt;
}

// Blanks and control characters that a URL parser drops around a URL.
std::string_view trim_c0_space(std::string_view text) {
  auto drop = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

struct SettingsPage {
  const char* command;
  const char* what;
};

constexpr SettingsPage kSettingsPages[] = {
    {"open_accessibility_settings", "accessibility"},
    {"open_screen_recording_settings", "screen recording"},
    {"open_input_monitoring_settings", "input monitoring"},
};

struct PermissionRow {
  const char* check;
  const char* request;
  Permission permission;
};

constexpr PermissionRow kPermissionRows[] = {
    {"check_accessibility_permission", "request_accessibility_permission",
     Permission::accessibility},
    {"check_screen_recording_permission", "request_screen_recording_permission",
     Permission::screen_recording},
    {"check_input_monitoring_permission", "request_input_monitoring_permission",
     Permission::input_monitoring},
};

}  // namespace

std::optional<bool> parse_fn_state(std::string_view raw) {
  std::string value(base::trim_unicode_space(raw));
  for (char& c : value) c = ascii_lower(c);
  if (value.empty() || value == "+" || value == "-") return std::nullopt;
  if (value == "0" || value == "false") return false;
  if (value == "1" || value == "true") return true;
  std::string_view digits = value;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  const std::string number = (negative ? "-" : "") + std::string(digits);
  std::int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return parsed != 0;
}

std::string fn_mode_detail_line(std::string_view platform, std::string_view raw,
                                std::optional<bool> standard, std::string_view read_error) {
  const std::string flag = !standard ? "None" : *standard ? "Some(true)" : "Some(false)";
  return "[hotkey][fn-mode] platform=" + std::string(platform) +
         ", fn_state_raw=" + std::string(raw) + ", f_keys_are_standard=" + flag +
         ", read_error=" + std::string(read_error);
}

FunctionKeyMode get_function_key_mode(const Console& console) {
  const std::optional<bool> standard = true;
  logger::log_event(
      logger::Level::Info, "pavro_app", "function key mode detected",
      {logger::Field("event", "function_key_mode_detected"),
       logger::Field("platform", kPlatformName), logger::Field("fn_state_raw", ""),
       logger::Field("f_keys_are_standard", standard), logger::Field("read_error", "")});
  console.print_out(fn_mode_detail_line(kPlatformName, "", standard, ""));
  return {std::string(kPlatformName), standard};
}

std::expected<std::string, std::string> external_url(std::string_view url) {
  const std::string_view text = trim_c0_space(url);
  const auto scheme = url_scheme(text);
  if (!scheme)
    return std::unexpected(std::string("invalid external url: relative URL without a base"));
  if (*scheme != "http" && *scheme != "https") {
    return std::unexpected(std::string("unsupported url scheme"));
  }
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return std::unexpected(std::string("invalid external url: out of memory"));
  const std::string owned(text);
  if (owned.find('\0') != std::string::npos) {
    return std::unexpected(std::string("invalid external url: invalid character in the URL"));
  }
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, owned.c_str(), 0);
      rc != CURLUE_OK) {
    return std::unexpected("invalid external url: " + std::string(curl_url_strerror(rc)));
  }
  CurlText normalised;
  if (const CURLUcode rc = curl_url_get(parsed.get(), CURLUPART_URL, &normalised.text, 0);
      rc != CURLUE_OK) {
    return std::unexpected("invalid external url: " + std::string(curl_url_strerror(rc)));
  }
  return std::string(normalised.text);
}

CursorPosition cursor_position(const platform::Point& location) {
  auto whole = [](double v) -> std::int32_t {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
      return std::numeric_limits<std::int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
      return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
  };
  return {whole(location.x), whole(location.y)};
}

void add_system_commands(CommandTable& t) {
  for (const PermissionRow& row : kPermissionRows) {
    const Permission p = row.permission;
    t.add(command(row.check, Mode::Sync, kPages, {}, [p](Context& ctx) {
      return ok_json(ctx.shell.platform().permissions().check(p));
    }));
    t.add(command(row.request, Mode::Sync, kMainWindow, {}, [p](Context& ctx) {
      return ok_json(ctx.shell.platform().permissions().request(p));
    }));
  }
  // X11 desktops have no settings pages that grant these permissions.
  for (const SettingsPage& page : kSettingsPages) {
    const std::string error = "failed to open " + std::string(page.what) +
                              " settings: there is no " + page.what +
                              " settings page on this system";
    t.add(command(page.command, Mode::Sync, kMainWindow, {},
                  [error](Context&) { return err_text(error); }));
  }
  t.add(command("get_function_key_mode", Mode::Sync, kPages, {}, [](Context& ctx) {
    return ok_record(get_function_key_mode(ctx.shell.console()));
  }));
  t.add(command("get_platform", Mode::Sync, kPages, {},
                [](Context&) { return ok_json(std::string(kPlatformName)); }));
  t.add(command("get_os_version", Mode::Sync, kPages, {}, [](Context&) { return ok_null(); }));
  t.add(command("get_install_channel", Mode::Sync, kPages, {}, [](Context&) { return ok_null(); }));
  t.add(command("get_cursor_position", Mode::Sync, kPages, {}, [](Context& ctx) {
    auto location = ctx.shell.platform().events().pointer_location();
    if (!location) return err_code("permission_denied");
    return ok_record(cursor_position(*location));
  }));
  t.add(command("get_mouse_move_tick", Mode::Sync, kPages, {},
                [](Context&) { return err_code("unsupported"); }));
  t.add(command(
      "open_external_url", Mode::Sync, kMainWindow, {},
      [](Context& ctx, std::string url) {
        auto link = external_url(url);
        if (!link) return err_text(link.error());
        auto opened = ctx.shell.platform().tools().open(*link);
        if (!opened) return err_text("failed to open external url: " + opened.error());
        return ok_null();
      },
      arg<std::string>("url")));
  t.add(command("open_log_dir", Mode::Sync, kMainWindow, {Needs::LoggerHandle}, [](Context& ctx) {
    auto opened = ctx.shell.platform().tools().open(ctx.shell.logger()->log_dir.string());
    if (!opened) return err_text("failed to open log folder: " + opened.error());
    return ok_null();
  }));
}

}  // namespace shell
