/*
 * Checks which language is chosen from a --lang argument, a config value, the locale key of
 * settings.json and the locale variables. A table drives choose_language row by row, and two
 * further tests cover a settings file that cannot be read and an absent config folder. The
 * environment reaches the code as a function over a map, so the variables of the machine running
 * the tests play no part.
 */
#include "app/language.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

namespace fs = std::filesystem;

// An unknown code gives nullopt, not a default language, so it can be told apart from a request
// for English.
TEST(ParseLang, OnlyExactCodes) {
  EXPECT_EQ(parse_lang("en"), Language::English);
  EXPECT_EQ(parse_lang("ru"), Language::Russian);
  for (const char* other : {"EN", "Ru", " ru", "ru ", "ru-RU", "de", ""}) {
    EXPECT_EQ(parse_lang(other), std::nullopt) << other;
  }
}

class LanguageChoice : public ::testing::Test {
 protected:
  void settings(const std::string& content) { write_file(dir_ / "settings.json", content); }

  TempDir tmp_;
  // Refers into tmp_, which must stay declared above it: members are initialised in declaration
  // order.
  const fs::path& dir_ = tmp_.path();
};

using Env = std::map<std::string, std::string>;

// The map is copied into the returned function, which so does not depend on the argument's
// lifetime. A variable set to an empty string comes back as an empty string, not as nullopt; the
// row with an empty LC_ALL relies on that difference.
EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST_F(LanguageChoice, FirstMatchingRuleWins) {
  struct Case {
    const char* what;
    std::optional<std::string> lang_arg;
    std::optional<std::string> config_lang;
    std::optional<std::string> settings;  // content of settings.json, none for no file
    Env env;
    Language expected;
  };
  // An unknown --lang drops the config value but not settings.json: "de" with config "ru" gives
  // English, "de" with locale "ru" gives Russian. Text after the JSON object voids the whole file,
  // so LANG decides. LC_ALL is asked before the other variables; an empty, blank or C value passes
  // the choice on, and case and outer spaces do not count, as " RU_ru " shows. With nothing left,
  // the answer is English.
  const Case cases[] = {
      {"--lang over config", "ru", "en", std::nullopt, {}, Language::Russian},
      {"config lang", std::nullopt, "ru", std::nullopt, {{"LANG", "en_US"}}, Language::Russian},
      {"unknown --lang skips config", "de", "ru", std::nullopt, {}, Language::English},
      {"unknown --lang then settings", "de", "en", R"({"locale": "ru"})", {}, Language::Russian},
      {"settings over env",
       std::nullopt,
       std::nullopt,
       R"({"locale": "ru"})",
       {{"LC_ALL", "en_US.UTF-8"}},
       Language::Russian},
      {"settings with trailing text",
       std::nullopt,
       std::nullopt,
       R"({"locale": "ru"} x)",
       {{"LANG", "en_US"}},
       Language::English},
      {"settings locale upper case",
       std::nullopt,
       std::nullopt,
       R"({"locale": "EN"})",
       {{"LANG", "ru_RU"}},
       Language::Russian},
      {"settings locale region",
       std::nullopt,
       std::nullopt,
       R"({"locale": "ru-RU"})",
       {},
       Language::English},
      {"settings locale not a string",
       std::nullopt,
       std::nullopt,
       R"({"locale": 1})",
       {{"LANG", "ru_RU"}},
       Language::Russian},
      {"settings nested locale only",
       std::nullopt,
       std::nullopt,
       R"({"a": {"locale": "ru"}})",
       {},
       Language::English},
      {"settings array", std::nullopt, std::nullopt, R"(["ru"])", {}, Language::English},
      {"settings locale null",
       std::nullopt,
       std::nullopt,
       R"({"locale": null})",
       {{"LANG", "ru_RU"}},
       Language::Russian},
      {"settings repeated locale",
       std::nullopt,
       std::nullopt,
       R"({"locale": "en", "locale": "ru"})",
       {},
       Language::English},
      {"settings other keys skipped",
       std::nullopt,
       std::nullopt,
       R"({"theme": {"dark": [1, 2.5, -3, null]}, "locale": "ru"})",
       {},
       Language::Russian},
      {"settings not utf-8",
       std::nullopt,
       std::nullopt,
       "{\"locale\": \"ru\", \"x\": \"\xff\"}",
       {},
       Language::English},
      {"empty LC_ALL, C LC_MESSAGES, Russian LANG",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"LC_ALL", ""}, {"LC_MESSAGES", "C"}, {"LANG", "ru_RU.UTF-8"}},
       Language::Russian},
      {"first counting variable decides",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "ru_RU.UTF-8"}},
       Language::English},
      {"trimmed and lower-cased",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"LC_ALL", " RU_ru "}},
       Language::Russian},
      {"POSIX alone",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"LANG", "POSIX"}},
       Language::English},
      {"spaces only are passed over",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {{"LC_ALL", "  "}, {"LC_MESSAGES", "ru_UA"}},
       Language::Russian},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, {}, Language::English},
  };
  for (const auto& c : cases) {
    // A file left by the row before would decide this one; removing a file that is not there is no
    // error.
    fs::remove(dir_ / "settings.json");
    if (c.settings) settings(*c.settings);
    EXPECT_EQ(choose_language(c.lang_arg, c.config_lang, dir_, lookup(c.env)), c.expected)
        << c.what;
  }
}

// The default is English, so the Russian result shows that LANG was asked after the read failed.
TEST_F(LanguageChoice, UnreadableSettingsLeaveItToTheEnvironment) {
  fs::create_directory(dir_ / "settings.json");  // a folder where the file should be
  EXPECT_EQ(choose_language(std::nullopt, std::nullopt, dir_, lookup({{"LANG", "ru_RU.UTF-8"}})),
            Language::Russian);
  fs::remove(dir_ / "settings.json");
}

TEST_F(LanguageChoice, WithoutConfigDirTheEnvironmentDecides) {
  settings(R"({"locale": "ru"})");
  // The file says Russian, but without a folder argument it is not consulted, and an empty
  // environment leaves the default.
  EXPECT_EQ(choose_language(std::nullopt, std::nullopt, std::nullopt, lookup({})),
            Language::English);
}

}  // namespace
}  // namespace kelvaro::test
