#pragma once

// Strict reading of JSON documents into plain records.
//
// Rules every reader built on this header follows:
// - the input must be exactly one JSON value, optionally surrounded by white space
//   ("trailing characters" otherwise); nesting deeper than 128 levels is refused;
// - a record is read from an object (keys matched exactly, unknown keys skipped, a repeated
//   key refused when it is met, the first missing required field named in declaration order)
//   or from an array (elements taken as the fields in declaration order);
// - numbers must be integers in the range of the field's type, texts JSON strings, and so on;
// - every error text ends with " at line {} column {}".
//
// Records are read by their field lists (json_fields.h):
//
//   Result<Settings> settings = read_json_document<Settings>(bytes);
//
// Lists (`std::vector<T>`) and optional values (`std::optional<T>`) of records work as well.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "format/json_fields.h"
#include "format/json_reader.h"
#include "format/json_slices.h"

namespace kelvaro {

// Value readers. Each takes exactly one value from the reader.
Status read_json(JsonReader& r, bool& out);
Status read_json(JsonReader& r, std::uint32_t& out);
Status read_json(JsonReader& r, std::uint64_t& out);
Status read_json(JsonReader& r, std::string& out);
// A path is a JSON string (expecting text "path string").
Status read_json(JsonReader& r, std::filesystem::path& out);
// `null` gives none; anything else is read as T.
template <class T>
Status read_json(JsonReader& r, std::optional<T>& out);
// A JSON array, its elements read as T and kept in order.
template <class T>
Status read_json(JsonReader& r, std::vector<T>& out);

// A record, by its field list (json_fields.h).
template <JsonRecordType T>
Status read_json(JsonReader& r, T& out);

// Reads a whole document as T with `read_json(JsonReader&, T&)`; T starts default-constructed.
template <class T>
Result<T> read_json_document(std::string_view bytes,
                             std::size_t parallel_from = JsonReader::default_parallel_from) {
  JsonReader r(bytes, parallel_from);
  T value{};
  if (Status s = read_json(r, value); !s) return fail(std::move(s.error()));
  if (Status s = r.finish(); !s) return fail(std::move(s.error()));
  return value;
}

namespace detail {

// One field of a record being read: its key, presence and where its value goes.
struct JsonField {
  std::string_view name;
  JsonPresence presence;
  void* target;
  Status (*read)(JsonReader&, void*);
};

// Reads one record whose fields are given in declaration order. `record_name` forms the
// expecting text "struct {record_name}" and the array-length text
// "struct {record_name} with {n} elements".
Status read_json_record(JsonReader& r, std::string_view record_name,
                        std::span<const JsonField> fields, JsonForms forms);

template <class T>
Status read_field(JsonReader& r, void* target) {
  return read_json(r, *static_cast<T*>(target));
}

template <class Record, class T>
JsonField json_field(const JsonMember<Record, T>& member, Record& record) {
  return {member.name, member.presence, &(record.*member.member), &read_field<T>};
}

}  // namespace detail

template <JsonRecordType T>
Status read_json(JsonReader& r, T& out) {
  return std::apply(
      [&](const auto&... member) {
        const detail::JsonField fields[] = {detail::json_field(member, out)...};
        return detail::read_json_record(r, JsonRecord<T>::name, fields, json_forms<T>());
      },
      JsonRecord<T>::fields);
}

template <class T>
Status read_json(JsonReader& r, std::optional<T>& out) {
  if (r.peek().kind == JsonTokenKind::null) {
    r.next();
    out.reset();
    return {};
  }
  T value{};
  if (Status s = read_json(r, value); !s) return s;
  out = std::move(value);
  return {};
}

template <class T>
Status read_json(JsonReader& r, std::vector<T>& out) {
  if constexpr (JsonRecordType<T>) {
    if (r.read_array_in_slices(out)) {
      r.next();
      return {};
    }
  }
  const JsonToken& open = r.next();
  if (open.kind != JsonTokenKind::begin_array) return r.unexpected(open, "a sequence");
  out.clear();
  while (r.peek().kind != JsonTokenKind::end_array) {
    if (r.peek().kind == JsonTokenKind::error || r.peek().kind == JsonTokenKind::end)
      return r.unexpected(r.next(), "a sequence");
    T value{};
    if (Status s = read_json(r, value); !s) return s;
    out.push_back(std::move(value));
  }
  r.next();
  return {};
}

}  // namespace kelvaro
