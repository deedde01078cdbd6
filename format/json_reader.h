#pragma once

// A cursor over the tokens of one JSON document, with the error texts every reader gives
// ("... at line {} column {}"). The records are read through it by json_records.h.

#include <cstddef>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "format/json_lexer.h"

namespace kelvaro {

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

}  // namespace kelvaro
