#pragma once

// The tokens of one JSON document, read strictly: exactly one value, nesting up to 128 levels,
// positions for every error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// JSON's white space: space, tab, line feed and carriage return.
inline bool is_json_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace kelvaro
