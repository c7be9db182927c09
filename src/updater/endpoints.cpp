#include "updater/endpoints.h"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "updater/manifest.h"

#ifndef PAVRO_UPDATER_RELEASE_URL
#define PAVRO_UPDATER_RELEASE_URL ""
#endif

namespace updater {
namespace {

constexpr std::array<std::string_view, 4> kAllowedQueryKeys = {"platform", "arch", "channel",
                                                               "install_channel"};

// Form-urlencodes one key or value.
std::string form_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string machine_arch() {
  struct utsname u {};
  return normalize_arch(uname(&u) == 0 ? std::string_view(u.machine) : std::string_view("x86_64"));
}

}  // namespace

std::string release_api_base() {
#ifdef PAVRO_TEST_HOOKS
  if (const char* env = std::getenv("PAVRO_UPDATER_RELEASE_URL"); env && *env) return env;
#endif
  return PAVRO_UPDATER_RELEASE_URL;
}

std::vector<std::string> split_endpoints(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_space(text);
  std::vector<std::string> out;
  if (trimmed.empty()) return out;
  if (trimmed.front() == '[') {
    const auto v = nlohmann::json::parse(trimmed, nullptr, false);
    if (v.is_array() &&
        std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_string(); })) {
      for (const auto& e : v) {
        const auto piece = base::trim_unicode_space(e.template get_ref<const std::string&>());
        if (!piece.empty()) out.emplace_back(piece);
      }
      return out;
    }
  }
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    const auto cut = trimmed.find_first_of(";,", start);
    const auto piece = base::trim_unicode_space(
        trimmed.substr(start, cut == trimmed.npos ? trimmed.npos : cut - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (cut == trimmed.npos) break;
    start = cut + 1;
  }
  return out;
}

void set_updater_endpoints(UpdaterState& state, const std::optional<std::string>& endpoints) {
  std::optional<std::vector<std::string>> list;
  if (endpoints) {
    auto pieces = split_endpoints(*endpoints);
    if (!pieces.empty()) list = std::move(pieces);
  }
  state.set_endpoints_override(std::move(list));
  state.clear_last_update();
  state.clear_downloaded();
}

void set_auto_update_enabled(UpdaterState& state, bool enabled) {
  state.auto_update_enabled.exchange(enabled);
}

std::string resolve_effective_api_endpoint(const UpdaterState& state, std::string_view base) {
  std::string url(base);
  const auto override_list = state.get_endpoints_override();
  if (!override_list || override_list->empty()) {
    return url + "?platform=linux&arch=" + form_encode(machine_arch()) + "&channel=stable";
  }
  // Only the allow-listed query parameters of the interface's text are kept; its scheme, host
  // and path never reach the request.
  const std::string& chosen = override_list->front();
  std::string query;
  for (auto key : kAllowedQueryKeys) {
    if (auto value = url_query_value(chosen, key)) {
      query += query.empty() ? "?" : "&";
      query += form_encode(key) + "=" + form_encode(*value);
    }
  }
  return url + query;
}

}  // namespace updater
