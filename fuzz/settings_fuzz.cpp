// The application's settings file with arbitrary content: the language comes only from a
// top-level "locale" of "en" or "ru".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/language.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  const auto path = fuzz::scratch_dir() / "settings.json";
  fuzz::write_file(path, data, size);
  const auto language = language_from_settings(path);
  if (language) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool named =
        text.find("locale") != std::string_view::npos || text.find("\\u") != std::string_view::npos;
    fuzz::check(named, "a language is only found under a locale key");
  }
  return 0;
}
