#pragma once

// Helpers shared by the fuzz targets.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvaro::fuzz {

// Ends the run as a finding when a property does not hold.
inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

// One scratch folder per fuzzing process, removed when it ends.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvaro-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    std::filesystem::path path = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return path;
  }();
  return dir;
}

// Replaces the file's content with the bytes.
inline void write_file(const std::filesystem::path& path, const std::uint8_t* data,
                       std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace kelvaro::fuzz

#include <nlohmann/json.hpp>

#include "format/json_writer.h"

namespace kelvaro::fuzz {

// Every reading error names its place: "... at line {} column {}".
inline void check_error_position(const std::string& error) {
  const auto at = error.rfind(" at line ");
  check(at != std::string::npos && at > 0, "error text names a line");
  const auto column = error.find(" column ", at);
  check(column != std::string::npos, "error text names a column");
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  check(digits(std::string_view(error).substr(at + 9, column - at - 9)), "line is a number");
  check(digits(std::string_view(error).substr(column + 8)), "column is a number");
}

// A document that a reader accepted: well-formed JSON, and the record written compactly
// reads back as itself.
template <class T, class Read>
void check_accepted_document(std::string_view bytes, const T& record, Read read) {
  check(nlohmann::json::accept(bytes), "accepted documents are well-formed JSON");
  const auto text = write_json_compact(to_json_value(record));
  check(text.has_value(), "an accepted record can be written");
  const auto again = read(*text);
  check(again.has_value() && *again == record, "the written record reads back the same");
}

}  // namespace kelvaro::fuzz
