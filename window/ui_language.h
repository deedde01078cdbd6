#pragma once

// The two languages of the window and of the texts the controller builds.

#include <functional>
#include <optional>
#include <string>

namespace kelvaro {

enum class Language { English, Russian };

// The rows of the language chooser: 0 Russian, 1 English; any other row is English.
constexpr int language_row(Language language) {
  return language == Language::Russian ? 0 : 1;
}
constexpr Language language_at_row(int row) {
  return row == 0 ? Language::Russian : Language::English;
}

// Reads one environment variable as raw bytes; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

}  // namespace kelvaro
