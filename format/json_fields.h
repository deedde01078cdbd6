#pragma once

// The field list of a record, written once: the JSON reader (json_reader.h) and the JSON
// writer (json_writer.h) both work from it.
//
// A record type gets a specialisation of `JsonRecord` that names it and lists its fields in
// declaration order, each with its key, how it may be absent when read, and its member:
//
//   struct Settings { std::optional<std::string> locale; };
//   template <>
//   struct JsonRecord<Settings> {
//     static constexpr std::string_view name = "Settings";  // "struct Settings" in errors
//     static constexpr JsonForms forms = JsonForms::object_only;  // optional member
//     static constexpr auto fields = std::tuple(json_optional("locale", &Settings::locale));
//   };
//
// Declaration order is the key order when written, the element order of the array form when
// read, and the order in which missing fields are looked for.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace kelvaro {

// How a field of a record may be absent when it is read.
enum class JsonPresence : std::uint8_t {
  required,   // the key must be present (array form: the element must be there)
  optional,   // absent in an object gives none; the element must be there in the array form
  defaulted,  // absent key or missing trailing array element keeps the target's current value
};

// Which JSON forms a record is read from.
enum class JsonForms : std::uint8_t { object_or_array, object_only };

template <class Record, class T>
struct JsonMember {
  std::string_view name;
  JsonPresence presence;
  T Record::*member;
};

template <class Record, class T>
constexpr JsonMember<Record, T> json_required(std::string_view name, T Record::*member) {
  return {name, JsonPresence::required, member};
}
template <class Record, class T>
constexpr JsonMember<Record, std::optional<T>> json_optional(std::string_view name,
                                                             std::optional<T> Record::*member) {
  return {name, JsonPresence::optional, member};
}
// When read, the record must already hold the default.
template <class Record, class T>
constexpr JsonMember<Record, T> json_defaulted(std::string_view name, T Record::*member) {
  return {name, JsonPresence::defaulted, member};
}

template <class T>
struct JsonRecord;

template <class T>
concept JsonRecordType = requires {
  { JsonRecord<T>::name } -> std::convertible_to<std::string_view>;
  JsonRecord<T>::fields;
};

template <JsonRecordType T>
constexpr JsonForms json_forms() {
  if constexpr (requires { JsonRecord<T>::forms; })
    return JsonRecord<T>::forms;
  else
    return JsonForms::object_or_array;
}

}  // namespace kelvaro
