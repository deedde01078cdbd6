#pragma once

// Writing JSON values as text in the two layouts the program uses.
//
// Build an `nlohmann::ordered_json` object key by key in declaration order (it keeps
// insertion order), writing none as null (`json_opt`), then:
// - `write_json_compact`: no white space at all (one-line records and status lines);
// - `write_json_pretty`: two spaces per level, one "key": value per line, an empty list as
//   [], and one newline after the closing brace (files such as installed.json).
// Texts are written with standard JSON escaping and non-ASCII characters as UTF-8. A text
// that is not valid UTF-8 makes the writer fail with an error text.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kelvaro {

Result<std::string> write_json_compact(const nlohmann::ordered_json& value);
Result<std::string> write_json_pretty(const nlohmann::ordered_json& value);

template <class T>
nlohmann::ordered_json json_opt(const std::optional<T>& value) {
  if (!value) return nullptr;
  return nlohmann::ordered_json(*value);
}

// A path as a JSON string of its native bytes (the writer refuses bytes that are not UTF-8).
inline nlohmann::ordered_json json_path(const std::filesystem::path& path) {
  return path.native();
}
inline nlohmann::ordered_json json_opt(const std::optional<std::filesystem::path>& value) {
  if (!value) return nullptr;
  return json_path(*value);
}

}  // namespace kelvaro
