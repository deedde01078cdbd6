#include "app/language.h"

#include <cctype>
#include <cstdlib>

#include "base/small_file.h"
#include "base/utf8.h"
#include "format/json_records.h"

namespace kelvaro {

std::atomic<Language> language_is_russian{Language::English};

std::optional<Language> parse_lang(std::string_view text) {
  if (text == "en") return Language::English;
  if (text == "ru") return Language::Russian;
  return std::nullopt;
}

std::string_view language_code(Language language) {
  return language == Language::Russian ? "ru" : "en";
}

namespace {

// The largest settings.json read: the application's settings are a few values, and a larger
// file is left to the environment's language.
constexpr std::uint64_t settings_json_limit = std::uint64_t{4} << 20;

// The part of the application's settings the updater reads; every other key is skipped.
struct Settings {
  std::optional<std::string> locale;
};

}  // namespace

template <>
struct JsonRecord<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr JsonForms forms = JsonForms::object_only;
  static constexpr auto fields = std::tuple(json_optional("locale", &Settings::locale));
};

std::optional<Language> language_from_settings(const std::filesystem::path& settings_json) {
  // The application's file in the user's own folder: a link is followed, but only a regular
  // file of a sensible size is read, and a pipe never holds the start.
  const auto bytes = read_small_file(settings_json, settings_json_limit, Links::follow);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  // Strict about everything but unknown keys: a locale that is not a string, a repeated key or
  // text after the object make the file count as unreadable.
  const auto settings = read_json_document<Settings>(*bytes);
  if (!settings || !settings->locale) return std::nullopt;
  return parse_lang(*settings->locale);
}

Language language_from_env(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto raw = env(name);
    if (!raw) continue;
    const std::string text = utf8_lossy(*raw);
    const std::string_view value = trim_whitespace(text);
    if (value.empty() || value == "C" || value == "POSIX") continue;
    const bool russian = value.size() >= 2 &&
                         std::tolower(static_cast<unsigned char>(value[0])) == 'r' &&
                         std::tolower(static_cast<unsigned char>(value[1])) == 'u';
    return russian ? Language::Russian : Language::English;
  }
  return Language::English;
}

Language choose_language(const std::optional<std::string>& lang_arg,
                         const std::optional<std::string>& config_lang,
                         const std::optional<std::filesystem::path>& config_dir,
                         const EnvLookup& env) {
  // An unknown --lang value does not fall back to the configured one.
  const auto& text = lang_arg ? lang_arg : config_lang;
  if (text) {
    if (auto language = parse_lang(*text)) return *language;
  }
  if (config_dir) {
    if (auto language = language_from_settings(*config_dir / "settings.json")) return *language;
  }
  return language_from_env(env);
}

}  // namespace kelvaro
