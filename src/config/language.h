// The default interface language: the system's preferred languages, then its locale, then
// the locale environment variables; Chinese of any kind gives "zh-CN", anything else "en-US".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/command_runner.h"
#include "config/enums.h"

namespace pavro::config {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Where the lookup asks: a tool runner (for `defaults`) and the environment.
struct LanguageSources {
  CommandRunner run;
  EnvLookup env;
};

// The process-wide sources: the local runner with its 2 s limit and the real environment,
// until replaced (the shell may install the platform's tool runner; tests install scripts).
// Answers the previous sources.
LanguageSources set_language_sources(LanguageSources sources);
LanguageSources language_sources();

// Never fails; starts up to two tool runs per call.
LanguagePref default_language_pref();
LanguagePref default_language_pref_from(const LanguageSources& sources);

// The trimmed standard output of one `defaults` run with the three arguments, or nothing
// (tool missing, failed, too slow, output not UTF-8 or blank).
std::optional<std::string> read_macos_defaults_value(const CommandRunner& run, std::string_view a,
                                                     std::string_view b, std::string_view c);
// The same through the process-wide sources.
std::optional<std::string> read_macos_defaults_value(std::string_view a, std::string_view b,
                                                     std::string_view c);

// "zh", "zh-*" and "zh_*" in any case (after trimming) give zh-CN; everything else en-US.
LanguagePref language_from_locale_tag(std::string_view tag);

}  // namespace pavro::config
