#include "config/language.h"

#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "base/utf8.h"

namespace pavro::config {
namespace {

std::mutex sources_mutex;

LanguageSources system_sources() {
  return LanguageSources{[](const std::string& program, const std::vector<std::string>& args) {
                           return run_command(program, args);
                         },
                         [](const char* name) -> std::optional<std::string> {
                           const char* v = std::getenv(name);
                           if (!v) return std::nullopt;
                           return std::string(v);
                         }};
}

LanguageSources& current_sources() {
  static LanguageSources sources = system_sources();
  return sources;
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// The first tag in the tool's list output: ( "zh-Hans-CN", "en-US" ) over several lines.
std::optional<std::string> first_language_tag(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t p = 0;
    for (;;) {
      std::size_t comma = line.find(',', p);
      std::string_view piece =
          line.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p);
      piece = trim_chars(base::trim_unicode_space(piece), "\"()");
      if (!piece.empty()) return std::string(piece);
      if (comma == std::string_view::npos) break;
      p = comma + 1;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

LanguageSources set_language_sources(LanguageSources sources) {
  std::lock_guard lock(sources_mutex);
  LanguageSources previous = std::move(current_sources());
  current_sources() = std::move(sources);
  return previous;
}

LanguageSources language_sources() {
  std::lock_guard lock(sources_mutex);
  return current_sources();
}

std::optional<std::string> read_macos_defaults_value(const CommandRunner& run, std::string_view a,
                                                     std::string_view b, std::string_view c) {
  if (!run) return std::nullopt;
  auto out = run("defaults", {std::string(a), std::string(b), std::string(c)});
  if (!out || !base::is_valid_utf8(*out)) return std::nullopt;
  std::string_view trimmed = base::trim_unicode_space(*out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> read_macos_defaults_value(std::string_view a, std::string_view b,
                                                     std::string_view c) {
  return read_macos_defaults_value(language_sources().run, a, b, c);
}

LanguagePref language_from_locale_tag(std::string_view tag) {
  std::string t = base::ascii_lower(base::trim_unicode_space(tag));
  if (t == "zh" || t.starts_with("zh-") || t.starts_with("zh_")) return LanguagePref::ZhCn;
  return LanguagePref::EnUs;
}

LanguagePref default_language_pref_from(const LanguageSources& sources) {
  if (auto langs = read_macos_defaults_value(sources.run, "read", "-g", "AppleLanguages")) {
    if (auto tag = first_language_tag(*langs)) return language_from_locale_tag(*tag);
  }
  if (auto locale = read_macos_defaults_value(sources.run, "read", "-g", "AppleLocale"))
    return language_from_locale_tag(*locale);
  if (sources.env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
      auto value = sources.env(name);
      if (!value || !base::is_valid_utf8(*value)) continue;
      std::string_view rest = *value;
      for (;;) {
        std::size_t colon = rest.find(':');
        std::string_view piece = base::trim_unicode_space(rest.substr(0, colon));
        if (!piece.empty()) return language_from_locale_tag(piece);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
  }
  return LanguagePref::EnUs;
}

LanguagePref default_language_pref() { return default_language_pref_from(language_sources()); }

}  // namespace pavro::config
