// The updater's config.json with arbitrary content: loading never fails, a document that
// reads is saved and loaded back unchanged, anything else gives the defaults and a warning.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

#include "engine/config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  using fuzz::check;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto path = fuzz::scratch_dir() / "config.json";
  fuzz::write_file(path, data, size);

  const auto read = read_config_json(bytes);
  const LoadedConfig loaded = load_config(path);
  if (!read) {
    fuzz::check_error_position(read.error());
    check(loaded.config == Config::defaults() && loaded.warning, "unreadable gives defaults");
    return 0;
  }
  check(nlohmann::json::accept(bytes), "accepted documents are well-formed JSON");
  check(loaded.config == *read && !loaded.warning, "a readable file loads as read");

  const Status saved = save_config(path, *read);
  if (!saved) {
    check(saved.error() == "serialize config: path contains invalid UTF-8 characters",
          "saving fails only on a path that is not UTF-8");
    return 0;
  }
  const LoadedConfig again = load_config(path);
  check(again.config == *read && !again.warning, "a saved config loads back unchanged");
  return 0;
}
