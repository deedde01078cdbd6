#pragma once

// The language of the window and the controller: English or Russian, and how it is chosen.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "window/ui_language.h"

namespace kelvaro {

// "en" and "ru", compared exactly; every other text is no language.
std::optional<Language> parse_lang(std::string_view text);
// The code of a language, as parse_lang reads it.
std::string_view language_code(Language language);

// The language of the window's and the controller's texts. Set at start-up by the
// language choice and later by the window's language switch.
extern std::atomic<Language> language_is_russian;

// The application's settings file: its top-level "locale" when the whole file is a JSON
// object and that value is a known language code. Every other case is none, silently.
std::optional<Language> language_from_settings(const std::filesystem::path& settings_json);

// LC_ALL, then LC_MESSAGES, then LANG: the first one that is set, not empty, not "C" and not
// "POSIX" decides (Russian when it begins with "ru" in any case); English when none does.
Language language_from_env(const EnvLookup& env);

// The whole choice: the --lang value, else the configured lang, when known; then the
// settings file (when a config dir exists); then the environment.
Language choose_language(const std::optional<std::string>& lang_arg,
                         const std::optional<std::string>& config_lang,
                         const std::optional<std::filesystem::path>& config_dir,
                         const EnvLookup& env);

}  // namespace kelvaro
