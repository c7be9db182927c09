#include "updater/manifest.h"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>
#include "updater/text_format.h"

#include "base/text.h"
#include "base/utf8.h"

namespace updater {
namespace {

using nlohmann::json;

struct ReadError {
  std::string message;
};

// An optional text member: absent and null both mean "not given"; another type is an error.
std::optional<std::string> optional_text(const json& v, std::string_view name) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string())
    throw ReadError{detail::fill("invalid type for `{}`: expected a string or null", name)};
  return v.get<std::string>();
}

std::string required_text(const json& v, std::string_view name) {
  if (!v.is_string())
    throw ReadError{detail::fill("invalid type for `{}`: expected a string", name)};
  return v.get<std::string>();
}

// Gives the members of a record written as an object or as an array of exactly `names.size()`
// elements in declaration order; absent members come back as null.
std::vector<json> record_members(const json& v, std::initializer_list<std::string_view> names,
                                 std::string_view record) {
  std::vector<json> out;
  if (v.is_object()) {
    for (auto name : names) {
      auto it = v.find(std::string(name));
      out.push_back(it == v.end() ? json() : *it);
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() != names.size()) {
      throw ReadError{detail::fill("invalid length {}, expected {} elements for {}", v.size(),
                                   names.size(), record)};
    }
    for (const auto& e : v) out.push_back(e);
    return out;
  }
  throw ReadError{detail::fill("invalid type: expected {}", record)};
}

ReleaseManifestPlatform read_platform(const json& v) {
  const auto m = record_members(v, {"url", "signature"}, "struct ReleaseManifestPlatform");
  if (v.is_object() && !v.contains("url")) throw ReadError{"missing field `url`"};
  if (v.is_object() && !v.contains("signature")) throw ReadError{"missing field `signature`"};
  return {required_text(m[0], "url"), required_text(m[1], "signature")};
}

ReleaseManifest read_manifest(const json& v) {
  const auto m =
      record_members(v, {"version", "notes", "pub_date", "platforms", "url", "signature"},
                     "struct ReleaseManifest");
  if (v.is_object() && !v.contains("version")) throw ReadError{"missing field `version`"};
  ReleaseManifest out;
  out.version = required_text(m[0], "version");
  out.notes = optional_text(m[1], "notes");
  out.pub_date = optional_text(m[2], "pub_date");
  if (m[3].is_object()) {
    std::map<std::string, ReleaseManifestPlatform> platforms;
    for (const auto& [key, entry] : m[3].items()) platforms.emplace(key, read_platform(entry));
    out.platforms = std::move(platforms);
  } else if (!m[3].is_null()) {
    throw ReadError{"invalid type for `platforms`: expected a map or null"};
  }
  out.url = optional_text(m[4], "url");
  out.signature = optional_text(m[5], "signature");
  return out;
}

std::expected<ReleaseManifest, std::string> manifest_from_value(const json& v) {
  try {
    return read_manifest(v);
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  }
}

// The `code` of an envelope: an integer written without fraction or exponent, within the
// signed 64-bit range. Anything else makes the whole answer a bare manifest.
std::optional<std::int64_t> envelope_code(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto code = v.find("code");
  if (code == v.end()) return std::nullopt;
  if (code->is_number_unsigned()) {
    const auto u = code->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (code->is_number_integer()) return code->get<std::int64_t>();
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::expected<ReleaseManifest, std::string> parse_manifest_json(std::string_view json_text) {
  const json v = json::parse(json_text, nullptr, false);
  if (v.is_discarded()) return std::unexpected(std::string("not valid JSON"));
  return manifest_from_value(v);
}

std::expected<ReleaseManifest, UpdaterError> read_release_answer(long status, std::string_view body,
                                                                 const LogLine& log) {
  const auto fail = std::unexpected(UpdaterError::make(kCheckFailed));
  const std::string log_body = truncate_for_log(body, 512);
  if (status < 200 || status > 299) {
    log(detail::fill("[Updater] check_update api non-200: status={} body={}",
                     status_with_reason(status), log_body));
    return fail;
  }
  json v;
  try {
    v = json::parse(body);
  } catch (const json::parse_error& e) {
    log(detail::fill("[Updater] check_update api json parse failed: {} body={}", e.what(),
                     log_body));
    return fail;
  }
  if (const auto code = envelope_code(v)) {
    if (*code != 0) {
      log(detail::fill("[Updater] check_update api code!=0: code={} body={}", *code, log_body));
      return fail;
    }
    auto data = v.find("data");
    if (data == v.end()) return fail;
    auto m = manifest_from_value(*data);
    if (!m) {
      log(detail::fill("[Updater] check_update api data parse failed: {} body={}", m.error(),
                       log_body));
      return fail;
    }
    return std::move(*m);
  }
  auto m = manifest_from_value(v);
  if (!m) {
    log(detail::fill("[Updater] check_update api manifest parse failed: {} body={}", m.error(),
                     log_body));
    return fail;
  }
  return std::move(*m);
}

std::string normalize_arch(std::string_view arch) {
  const std::string a = base::ascii_lower(arch);
  if (a == "x64" || a == "amd64" || a == "x86_64") return "x86_64";
  if (a == "x86" || a == "i686") return "i686";
  if (a == "arm64" || a == "aarch64") return "aarch64";
  return a;
}

std::string own_platform_key() {
  struct utsname u {};
  std::string machine = uname(&u) == 0 ? std::string(u.machine) : std::string("x86_64");
  return "linux-" + normalize_arch(machine);
}

std::optional<std::string> url_query_value(std::string_view url, std::string_view key) {
  const auto scheme = url.find("://");
  if (scheme == url.npos || scheme == 0) return std::nullopt;
  const auto q = url.find('?');
  if (q == url.npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::string> found;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == key) {
      found = eq == pair.npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == query.npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

std::expected<ReleaseManifestPlatform, UpdaterError> select_platform_manifest(
    std::string_view endpoint, const ReleaseManifest& manifest) {
  const auto fail = std::unexpected(UpdaterError::make(kCheckFailed));
  if (!manifest.platforms) {
    if (manifest.url && manifest.signature)
      return ReleaseManifestPlatform{*manifest.url, *manifest.signature};
    return fail;
  }
  const std::string own_key = own_platform_key();
  const auto platform = url_query_value(endpoint, "platform");
  const auto arch = url_query_value(endpoint, "arch");
  const std::string key = platform && arch ? *platform + "-" + normalize_arch(*arch) : own_key;
  const auto& entries = *manifest.platforms;
  if (auto it = entries.find(key); it != entries.end()) return it->second;
  if (entries.size() == 1 && entries.begin()->first == own_key) return entries.begin()->second;
  return fail;
}

std::string truncate_for_log(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (chars == max_chars) return std::string(text.substr(0, i)) + "...";
    const auto d = base::decode_utf8(text, i);
    i += d ? d->len : base::ill_formed_length(text, i);
    ++chars;
  }
  return std::string(text);
}

std::string status_with_reason(long status) {
  static const std::map<long, std::string_view> reasons = {
      {200, "OK"},          {301, "Moved Permanently"},   {302, "Found"},
      {400, "Bad Request"}, {401, "Unauthorized"},        {403, "Forbidden"},
      {404, "Not Found"},   {429, "Too Many Requests"},   {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  auto it = reasons.find(status);
  return it == reasons.end() ? std::to_string(status) : detail::fill("{} {}", status, it->second);
}

}  // namespace updater
