// Shared helpers of the settings tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>

#include "config/language.h"
#include "json/json.h"

namespace pavro::config::testing {

// Answers of the `defaults` tool (by its last argument) and of the environment, instead of
// the system's, for as long as it lives.
class ScriptedLanguage {
 public:
  std::map<std::string, std::string> tool;
  std::map<std::string, std::string> env;
  int runs = 0;

  LanguageSources sources() {
    return LanguageSources{
        [this](const std::string& program,
               const std::vector<std::string>& args) -> std::optional<std::string> {
          ++runs;
          if (program != "defaults" || args.size() != 3) return std::nullopt;
          auto it = tool.find(args[2]);
          if (it == tool.end()) return std::nullopt;
          return it->second;
        },
        [this](const char* name) -> std::optional<std::string> {
          auto it = env.find(name);
          if (it == env.end()) return std::nullopt;
          return it->second;
        }};
  }
};

// Installs a ScriptedLanguage process-wide (so the loader never starts a tool).
class ScopedLanguage {
 public:
  explicit ScopedLanguage(std::string env_lang = "en_US.UTF-8") {
    script.env["LANG"] = std::move(env_lang);
    previous_ = set_language_sources(script.sources());
  }
  ~ScopedLanguage() { set_language_sources(std::move(previous_)); }
  ScriptedLanguage script;

 private:
  LanguageSources previous_;
};

// One reading case: the input and what comes of it, either the compact text the record is
// written back as, or the reader's message (without position). `from_value` is what reading
// the parsed input gives when it differs from reading the text.
struct ReadCase {
  const char* input;
  const char* result;
  const char* from_value = nullptr;
};

template <class T>
std::string outcome_of_text(std::string_view input) {
  auto r = json::from_text<T>(input);
  return r ? json::to_text(*r) : r.error().message;
}

template <class T>
std::string outcome_of_value(std::string_view input) {
  auto r = json::from_value<T>(nlohmann::json::parse(input));
  return r ? json::to_text(*r) : r.error().message;
}

template <class T>
void check_cases(std::span<const ReadCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of_text<T>(c.input), c.result) << "text: " << c.input;
    EXPECT_EQ(outcome_of_value<T>(c.input), c.from_value ? c.from_value : c.result)
        << "value: " << c.input;
  }
}

}  // namespace pavro::config::testing
