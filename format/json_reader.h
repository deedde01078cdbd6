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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/parallel.h"
#include "base/result.h"
#include "format/json_fields.h"

namespace kelvaro {

enum class JsonTokenKind : std::uint8_t {
  begin_object,
  end_object,
  begin_array,
  end_array,
  key,
  string,
  unsigned_number,  // `number` holds the value
  negative_number,  // `number` holds the value as two's complement of an i64
  float_number,     // `real` holds the value (fractions, exponents, integers beyond 64 bits)
  boolean,          // `number` is 0 or 1
  null,
  end,    // the input ended after the document
  error,  // `text` holds the message, `start` the byte count its position is computed from
};

struct JsonToken {
  JsonTokenKind kind = JsonTokenKind::end;
  std::size_t start = 0;  // offset of the token's first byte
  std::size_t end = 0;    // offset one past its last byte
  std::uint64_t number = 0;
  double real = 0;
  std::string_view text;  // key or string value (unescaped), or the error message
};

namespace detail {

// The lexer behind `JsonReader`: the tokens of one document in order, ending with an end token
// or, at the first syntax error, with an error token.
class JsonLexer {
 public:
  explicit JsonLexer(std::string_view input) : in_(input) {}
  // Gives the next token; must not be called again after an end or error token. A text with
  // escapes is unescaped into `scratch`, which must stay untouched while the token is used;
  // other texts are views into the input, error messages are constants.
  void next(JsonToken& t, std::string& scratch);

  // For a lexer just past the opening bracket of an array: a copy that lexes from `offset` on
  // as if it were the start of a later element of that array (after its comma).
  JsonLexer at_element(std::size_t offset) const;

 private:
  static constexpr std::size_t max_depth = 128;
  enum class State : std::uint8_t { value, key, colon, close_empty, after_value };

  bool value(JsonToken& t, std::string& scratch);
  bool key(JsonToken& t, std::string& scratch);
  bool colon(JsonToken& t);
  bool separator(JsonToken& t);
  void close(JsonToken& t);
  bool text(JsonTokenKind kind, JsonToken& t, std::string& scratch);
  bool escape(std::size_t& j, JsonToken& t, std::string& scratch);
  bool hex4(std::size_t at, char32_t& out, JsonToken& t);
  bool literal(std::string_view word, JsonTokenKind kind, std::uint64_t number, JsonToken& t);
  bool number(JsonToken& t);
  bool fail(JsonToken& t, std::size_t consumed, std::string_view message);
  void emit(JsonToken& t, JsonTokenKind kind, std::size_t start, std::size_t end);
  void skip_white();

  std::string_view in_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  State state_ = State::value;
  JsonTokenKind last_ = JsonTokenKind::end;  // the kind of the token given before; end at first
  std::size_t last_end_ = 0;                 // and its end
  bool in_object_[max_depth] = {};
};

}  // namespace detail

// A cursor over the tokens of one document, lexed as they are read; a syntax error is the
// last token, so a reader meets errors in document order.
class JsonReader {
 public:
  // Arrays of records from this many bytes of input on are read on several threads.
  static constexpr std::size_t default_parallel_from = 1 << 20;

  // `input` must outlive the reader. The first array of records met while at least
  // `parallel_from` bytes of input follow its opening bracket is read in slices on several
  // threads; the records, the reader's position after it and every error are those of reading
  // it in one go.
  explicit JsonReader(std::string_view input, std::size_t parallel_from = default_parallel_from);
  // Tokens refer into the input or to the reader's own texts.
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // The current token.
  const JsonToken& peek() const { return slots_[current_]; }
  // The current token, then moves on; stays on the final end or error token. The token
  // stays valid until the second next() after this call.
  const JsonToken& next();

  // "{message} at line {} column {}" for the position after `consumed` bytes.
  std::string error_at(std::size_t consumed, std::string_view message) const;
  std::unexpected<std::string> fail_at(std::size_t consumed, std::string_view message) const {
    return fail(error_at(consumed, message));
  }

  // Refuses `found` (already taken with next()) where `expected` was wanted: the syntax error
  // if it is one, else "invalid type: {}, expected {}".
  std::unexpected<std::string> unexpected(const JsonToken& found, std::string_view expected) const;
  // "invalid value: {}, expected {}" for a number out of range.
  std::unexpected<std::string> invalid_value(const JsonToken& found,
                                             std::string_view expected) const;

  // Skips one complete value (of any type), checking it is well formed.
  Status skip_value();
  // The first offset at or after `offset` that is not JSON white space.
  std::size_t white_space_end(std::size_t offset) const;

  // After the root value: succeeds only when nothing but white space followed it.
  Status finish();

  // Every token from the current one to the final end or error token, taken with next(); for
  // tests and tools. Their texts live as long as the reader.
  std::vector<JsonToken> take_all();

  // With the current token the opening bracket of an array of T: reads the whole array in
  // slices on several threads into `out` and gives true, the reader then past its closing
  // bracket; or gives false, the reader untouched, when the array is too short or the slices
  // do not join up (a malformed array among them), so that it is read in one go instead.
  template <class T>
  bool read_array_in_slices(std::vector<T>& out);

 private:
  // A reader of the same input whose first token is the one at `lexer`'s position.
  JsonReader(std::string_view input, const detail::JsonLexer& lexer);
  // What most likely comes before each later element of an array whose opening bracket ends
  // at `open_end` and whose first element starts at `first`: a comma, the same white space as
  // before the first one, and the same opening bracket. Empty when the first element is no
  // record.
  std::string element_pattern(std::size_t open_end, std::size_t first) const;
  // Where each slice of such an array starts: `first`, then for each further slice the first
  // element after its share of the input that `pattern` finds; fewer than two when the array
  // is not worth slicing.
  std::vector<std::size_t> slice_starts(std::size_t first, const std::string& pattern) const;
  // Takes over `slice`'s position, whose current token is the array's closing bracket.
  void continue_from(JsonReader& slice);

  std::string_view input_;
  std::size_t parallel_from_;
  bool sliced_ = false;  // an array was read in slices, or tried
  detail::JsonLexer lexer_;
  JsonToken slots_[2];      // the current token and the one given before it
  std::string scratch_[2];  // their unescaped texts
  std::size_t current_ = 0;
  std::deque<std::string> kept_;  // the texts of take_all's tokens
};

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
bool JsonReader::read_array_in_slices(std::vector<T>& out) {
  const JsonToken& open = peek();
  if (open.kind != JsonTokenKind::begin_array || input_.size() - open.end < parallel_from_ ||
      sliced_) {
    return false;
  }
  // Once per document: the records of a long list are spread over the cores, but the short
  // lists inside them, and a list read in one go after its slices failed, are not.
  sliced_ = true;
  const std::size_t first = white_space_end(open.end);
  const std::string pattern = element_pattern(open.end, first);
  const std::vector<std::size_t> guesses = slice_starts(first, pattern);
  if (guesses.size() < 2) return false;
  struct Slice {
    std::vector<T> records;
    std::size_t start = 0;  // where its first element starts
    std::size_t end = 0;    // where the element after its last one starts
    bool closed = false;    // it ended with the array
    bool read = false;      // every element it took was read
    std::unique_ptr<JsonReader> reader;
  };
  std::vector<Slice> slices(guesses.size());
  const detail::JsonLexer after_open = lexer_;
  for_each_in_order(slices.size(), slices.size(), [&](std::size_t, std::size_t k) {
    Slice& slice = slices[k];
    const std::size_t next = k + 1 < guesses.size() ? guesses[k + 1] : input_.size();
    // Slice 0 starts at the array's first element. A later one starts at a guess, and when
    // its first element cannot be read there, at one of the next few places that look like an
    // element; either holds only if the slice before it ends exactly there.
    slice.start = guesses[k];
    for (int tries = 0; tries < 16; ++tries) {
      slice.reader.reset(new JsonReader(input_, after_open.at_element(slice.start)));
      T value{};
      if (read_json(*slice.reader, value)) {
        // Room for the slice's share at the first element's length and half again, so that
        // the list is not moved while it grows: fresh memory is slow to touch the first time,
        // and room never used is never touched. A short first element among long ones must
        // not ask for much more than the share could hold.
        const std::size_t first_bytes = slice.reader->peek().start - slice.start;
        if (first_bytes > 0 && next > slice.start) {
          const std::size_t share = next - slice.start;
          const std::size_t guess = share / first_bytes;
          slice.records.reserve(std::min(guess + guess / 2, share / 16) + 1);
        }
        slice.records.push_back(std::move(value));
        break;
      }
      slice.reader.reset();
      const std::size_t again = input_.find(pattern, slice.start);
      if (k == 0 || again == std::string_view::npos || again + pattern.size() - 1 >= next) {
        return true;
      }
      slice.start = again + pattern.size() - 1;
    }
    if (!slice.reader) return true;
    for (JsonReader& r = *slice.reader;;) {
      const JsonToken& t = r.peek();
      if (t.kind == JsonTokenKind::end_array) {
        slice.closed = slice.read = true;
        return true;
      }
      if (t.kind == JsonTokenKind::error || t.kind == JsonTokenKind::end) return true;
      if (t.start >= next) {
        slice.end = t.start;
        slice.read = true;
        return true;
      }
      T value{};
      if (!read_json(r, value)) return true;
      slice.records.push_back(std::move(value));
    }
  });
  std::size_t last = 0;
  std::size_t count = 0;
  for (;; ++last) {
    const Slice& slice = slices[last];
    if (!slice.read) return false;
    count += slice.records.size();
    if (slice.closed) break;
    if (last + 1 == slices.size() || slice.end != slices[last + 1].start) return false;
  }
  out.clear();
  out.reserve(count);
  for (std::size_t k = 0; k <= last; ++k) {
    std::move(slices[k].records.begin(), slices[k].records.end(), std::back_inserter(out));
  }
  continue_from(*slices[last].reader);
  return true;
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
