/*
 * Fills C++ targets from the token cursor, returning the cursor's positioned error text on a
 * mismatch. Scalar readers take one token and check its kind; both integer widths share one range
 * check. A record arrives as a list of descriptors, each with a name, a target pointer and a read
 * function. The opening bracket selects the object or array reader, which calls those functions,
 * so nested records come back through the same entry. A failure returns at once, leaving fields
 * already read with their new values.
 */
#include "format/json_records.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.h"

namespace kelvaro {

Status read_json(JsonReader& r, bool& out) {
  const JsonToken& t = r.next();
  if (t.kind != JsonTokenKind::boolean) return r.unexpected(t, "a boolean");
  out = t.number != 0;
  return {};
}

namespace {

// An integer token as an unsigned value no larger than `max`.
Status read_unsigned(JsonReader& r, std::uint64_t max, std::string_view expecting,
                     std::uint64_t& out) {
  const JsonToken& t = r.next();
  if (t.kind == JsonTokenKind::unsigned_number) {
    if (t.number > max) return r.invalid_value(t, expecting);
    out = t.number;
    return {};
  }
  // Negative integers are out of range rather than of the wrong type, so they get the "invalid
  // value" text. A number such as 1.0 is a float token and is refused further down by its kind.
  if (t.kind == JsonTokenKind::negative_number) {
    if (t.number != 0) return r.invalid_value(t, expecting);  // -0 is 0
    out = 0;
    return {};
  }
  return r.unexpected(t, expecting);
}

}  // namespace

Status read_json(JsonReader& r, std::uint32_t& out) {
  std::uint64_t value = 0;
  if (Status s = read_unsigned(r, std::numeric_limits<std::uint32_t>::max(), "u32", value); !s)
    return s;
  out = static_cast<std::uint32_t>(value);
  return {};
}

Status read_json(JsonReader& r, std::uint64_t& out) {
  // The limit refuses no unsigned token; larger integers arrive as float tokens and fail on their
  // kind.
  return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

Status read_json(JsonReader& r, std::string& out) {
  const JsonToken& t = r.next();
  if (t.kind != JsonTokenKind::string) return r.unexpected(t, "a string");
  out = t.text;
  return {};
}

Status read_json(JsonReader& r, std::filesystem::path& out) {
  const JsonToken& t = r.next();
  if (t.kind != JsonTokenKind::string) return r.unexpected(t, "path string");
  out = std::filesystem::path(t.text);
  return {};
}

namespace {

// The expecting text of a record, made only when an error needs it.
std::string record_expecting(std::string_view record_name) {
  return fmt::format("struct {}", record_name);
}

// Which fields of a record were met; records rarely have more than a handful.
class SeenFields {
 public:
  explicit SeenFields(std::size_t count) {
    // Up to 64 fields fit in bits_ without an allocation. Beyond that a shift by the index would
    // be undefined, so more_ is sized instead, and its being non-empty selects it in test and set.
    if (count > 64) more_.resize(count);
  }
  bool test(std::size_t i) const { return more_.empty() ? (bits_ >> i) & 1 : more_[i]; }
  void set(std::size_t i) {
    if (more_.empty())
      bits_ |= std::uint64_t{1} << i;
    else
      more_[i] = true;
  }

 private:
  std::uint64_t bits_ = 0;
  std::vector<bool> more_;
};

Status read_record_object(JsonReader& r, std::string_view record_name,
                          std::span<const detail::JsonField> fields) {
  SeenFields seen(fields.size());
  std::size_t next_field = 0;
  for (;;) {
    const JsonToken& t = r.next();
    if (t.kind == JsonTokenKind::end_object) {
      // Absence is known only at the closing brace. Fields that are absent but not required keep
      // the value their target already had.
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (!seen.test(i) && fields[i].presence == JsonPresence::required)
          return r.fail_at(t.end, fmt::format("missing field `{}`", fields[i].name));
      return {};
    }
    if (t.kind != JsonTokenKind::key) return r.unexpected(t, record_expecting(record_name));
    // Keys mostly come in declaration order, so the field after the last one met is tried
    // first (the names of a record are distinct).
    auto it = next_field < fields.size() && fields[next_field].name == t.text
                  ? fields.begin() + static_cast<std::ptrdiff_t>(next_field)
                  : std::find_if(fields.begin(), fields.end(),
                                 [&](const detail::JsonField& f) { return f.name == t.text; });
    // An unknown key leaves next_field alone, so the guess still holds for the key after it. The
    // skipped value is still checked for syntax.
    if (it == fields.end()) {
      if (Status s = r.skip_value(); !s) return s;
      continue;
    }
    std::size_t k = static_cast<std::size_t>(it - fields.begin());
    // With fields a, b, c and keys b, c, the search finds b and sets this to 2, so c matches at
    // once.
    next_field = k + 1;
    // Refused before the second value is read, so the target keeps the first one. The position is
    // after any white space behind the key.
    if (seen.test(k))
      return r.fail_at(r.white_space_end(t.end), fmt::format("duplicate field `{}`", it->name));
    seen.set(k);
    if (Status s = it->read(r, it->target); !s) return s;
  }
}

Status read_record_array(JsonReader& r, std::string_view record_name,
                         std::span<const detail::JsonField> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (r.peek().kind == JsonTokenKind::end_array) {
      // Here i is the number of elements read. With three fields and one element, a second or
      // third field that is not defaulted gives "invalid length 1"; if both are defaulted, the
      // bracket stays current for the check after the loop.
      for (std::size_t j = i; j < fields.size(); ++j) {
        if (fields[j].presence == JsonPresence::defaulted) continue;
        const JsonToken& close = r.next();
        return r.fail_at(close.end, fmt::format("invalid length {}, expected {} with {} {}", i,
                                                record_expecting(record_name), fields.size(),
                                                fields.size() == 1 ? "element" : "elements"));
      }
      break;
    }
    if (Status s = fields[i].read(r, fields[i].target); !s) return s;
  }
  const JsonToken& close = r.next();
  if (close.kind == JsonTokenKind::end_array) return {};
  if (close.kind == JsonTokenKind::error) return r.unexpected(close, record_expecting(record_name));
  // All fields are filled but another element follows.
  return r.fail_at(close.start + 1, "trailing characters");
}

}  // namespace

Status detail::read_json_record(JsonReader& r, std::string_view record_name,
                                std::span<const JsonField> fields, JsonForms forms) {
  const JsonToken& open = r.next();
  if (open.kind == JsonTokenKind::begin_object) return read_record_object(r, record_name, fields);
  // Where the array form is not allowed, an opening bracket falls through to the type mismatch,
  // which reports it as a sequence.
  if (open.kind == JsonTokenKind::begin_array && forms == JsonForms::object_or_array)
    return read_record_array(r, record_name, fields);
  return r.unexpected(open, record_expecting(record_name));
}

}  // namespace kelvaro
