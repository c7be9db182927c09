// The default interface language, and the tool runner behind it.
#include <gtest/gtest.h>

#include "config/language.h"
#include "support.h"

namespace pavro::config {
namespace {

using testing::ScriptedLanguage;

TEST(DefaultLanguage, SourcesInOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> tool;
    std::map<std::string, std::string> env;
    LanguagePref expected;
  };
  const std::string list_zh_en = "(\n    \"zh-Hans-CN\",\n    \"en-US\"\n)\n";
  const Case cases[] = {
      {"zh first", {{"AppleLanguages", list_zh_en}}, {}, LanguagePref::ZhCn},
      {"en first",
       {{"AppleLanguages", "(\r\n    \"en-US\",\r\n    \"zh-Hans-CN\"\r\n)"}},
       {},
       LanguagePref::EnUs},
      {"first tag decides",
       {{"AppleLanguages", "(\n \"fr-FR\",\n \"zh-Hans-CN\"\n)"}, {"AppleLocale", "zh_CN"}},
       {{"LANG", "zh_CN.UTF-8"}},
       LanguagePref::EnUs},
      {"list without a tag falls to the locale",
       {{"AppleLanguages", "(\n)"}, {"AppleLocale", "zh_TW"}},
       {},
       LanguagePref::ZhCn},
      {"locale decides", {{"AppleLocale", "en_GB"}}, {{"LANG", "zh_CN.UTF-8"}}, LanguagePref::EnUs},
      {"blank tool output counts as none",
       {{"AppleLanguages", "  \n"}, {"AppleLocale", " "}},
       {{"LC_ALL", "zh"}},
       LanguagePref::ZhCn},
      {"LC_MESSAGES empty, LANG set",
       {},
       {{"LC_MESSAGES", ""}, {"LANG", "zh_CN.UTF-8"}},
       LanguagePref::ZhCn},
      {"LC_ALL before LANG",
       {},
       {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}},
       LanguagePref::EnUs},
      {"LANGUAGE pieces", {}, {{"LANGUAGE", ": :zh_CN:en"}}, LanguagePref::ZhCn},
      {"not UTF-8 is skipped", {}, {{"LC_ALL", "zh\xFF"}, {"LANG", "en_US"}}, LanguagePref::EnUs},
      {"only colons skipped", {}, {{"LC_ALL", "::"}, {"LANG", "zh"}}, LanguagePref::ZhCn},
      {"nothing", {}, {}, LanguagePref::EnUs},
  };
  for (const auto& c : cases) {
    ScriptedLanguage s;
    s.tool = c.tool;
    s.env = c.env;
    EXPECT_EQ(default_language_pref_from(s.sources()), c.expected) << c.name;
  }
}

TEST(DefaultLanguage, LocaleTags) {
  for (const char* zh : {"ZH", "zh", "zh_TW", "zh-Hant-HK", "  zh\t", "Zh-cn"})
    EXPECT_EQ(language_from_locale_tag(zh), LanguagePref::ZhCn) << zh;
  for (const char* other : {"zhx", "en", "ja-JP", "", "z", "chinese"})
    EXPECT_EQ(language_from_locale_tag(other), LanguagePref::EnUs) << other;
}

TEST(DefaultLanguage, ToolOutput) {
  auto answer = [](std::optional<std::string> out) -> CommandRunner {
    return [out](const std::string&, const std::vector<std::string>&) { return out; };
  };
  EXPECT_EQ(read_macos_defaults_value(answer(" zh_CN \n"), "read", "-g", "AppleLocale"), "zh_CN");
  EXPECT_EQ(read_macos_defaults_value(answer("\n\t"), "read", "-g", "AppleLocale"), std::nullopt);
  EXPECT_EQ(read_macos_defaults_value(answer("zh\xC3"), "read", "-g", "AppleLocale"), std::nullopt);
  EXPECT_EQ(read_macos_defaults_value(answer(std::nullopt), "read", "-g", "AppleLocale"),
            std::nullopt);

  std::vector<std::string> seen;
  CommandRunner record = [&](const std::string& program, const std::vector<std::string>& args) {
    seen.push_back(program);
    seen.insert(seen.end(), args.begin(), args.end());
    return std::optional<std::string>{};
  };
  read_macos_defaults_value(record, "read", "-g", "AppleLanguages");
  EXPECT_EQ(seen, (std::vector<std::string>{"defaults", "read", "-g", "AppleLanguages"}));
}

TEST(CommandRunner, RunsWithoutShellAndWithinItsLimit) {
  EXPECT_EQ(run_command("printf", {"%s|%s", "a b", "$HOME;`x`"}), "a b|$HOME;`x`");
  EXPECT_EQ(run_command("false", {}), std::nullopt);
  EXPECT_EQ(run_command("pavro-no-such-tool-here", {}), std::nullopt);
  // Standard error is discarded; only standard output counts.
  EXPECT_EQ(run_command("ls", {"/pavro-no-such-path"}), std::nullopt);
  // A tool that does not answer in time counts as no value (and is killed).
  EXPECT_EQ(run_command("sleep", {"30"}, std::chrono::milliseconds(100)), std::nullopt);
}

}  // namespace
}  // namespace pavro::config
