#pragma once

// Writing records as JSON text in the two layouts the program uses.
//
// `to_json_value` turns a record into a JSON value by its field list (json_fields.h): every
// key in declaration order, none as null, lists as arrays, paths as strings of their native
// bytes. Then:
// - `write_json_compact`: no white space at all (one-line records and status lines);
// - `write_json_pretty`: two spaces per level, one "key": value per line, an empty list as
//   [], and one newline after the closing brace (files such as installed.json).
// Texts are written with standard JSON escaping and non-ASCII characters as UTF-8. A text
// that is not valid UTF-8 makes the writer fail with an error text.

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "format/json_fields.h"

namespace kelvaro {

Result<std::string> write_json_compact(const nlohmann::ordered_json& value);
Result<std::string> write_json_pretty(const nlohmann::ordered_json& value);

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
}  // namespace detail

// A record, an optional value, a list, a path, a text, a number or a boolean as a JSON value.
template <class T>
nlohmann::ordered_json to_json_value(const T& value) {
  if constexpr (JsonRecordType<T>) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    std::apply(
        [&](const auto&... member) {
          ((object[std::string(member.name)] = to_json_value(value.*member.member)), ...);
        },
        JsonRecord<T>::fields);
    return object;
  } else if constexpr (detail::is_optional<T>) {
    if (!value) return nullptr;
    return to_json_value(*value);
  } else if constexpr (detail::is_vector<T>) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& element : value) array.push_back(to_json_value(element));
    return array;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return value.native();
  } else {
    return value;
  }
}

}  // namespace kelvaro
