#include "format/json_lexer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/utf8.h"

namespace kelvaro {
namespace {

// Whether a decimal number that a double cannot hold is too large rather than too small.
// Written as 0.d1d2... * 10^k with d1 not zero, such a number has k above 308 when it is too
// large and below -322 when it is too small.
bool beyond_largest(std::string_view number) {
  std::size_t p = number.front() == '-' ? 1 : 0;
  const auto digit = [&] { return p < number.size() && number[p] >= '0' && number[p] <= '9'; };
  std::int64_t k = 0;
  bool significant = false;
  for (; digit(); ++p) {
    significant = significant || number[p] != '0';
    if (significant) ++k;
  }
  if (p < number.size() && number[p] == '.') {
    for (++p; digit(); ++p) {
      if (significant) continue;
      if (number[p] == '0')
        --k;
      else
        significant = true;
    }
  }
  if (p < number.size() && (number[p] == 'e' || number[p] == 'E')) {
    ++p;
    const bool negative = number[p] == '-';
    if (number[p] == '-' || number[p] == '+') ++p;
    std::int64_t exponent = 0;
    for (; digit(); ++p)
      exponent = std::min<std::int64_t>(exponent * 10 + (number[p] - '0'), 1 << 30);
    k += negative ? -exponent : exponent;
  }
  return k > 0;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Whether a string holds the byte as it is: printable ASCII other than quote and backslash.
bool is_plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The offset of the first byte at or after `j` that is not plain, or the input's size. Eight
// bytes are looked at together as long as they are all plain.
std::size_t plain_end(std::string_view in, std::size_t j) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const auto has_zero_byte = [](std::uint64_t x) { return (x - ones) & ~x; };
  for (; j + 8 <= in.size(); j += 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, in.data() + j, 8);
    // A byte from 0x80 up, below 0x20, a quote or a backslash sets its high bit here.
    const std::uint64_t special = v | ((v - ones * 0x20) & ~v) | has_zero_byte(v ^ (ones * '"')) |
                                  has_zero_byte(v ^ (ones * '\\'));
    if (special & highs) break;
  }
  while (j < in.size() && is_plain(static_cast<unsigned char>(in[j]))) ++j;
  return j;
}

// Whether the token ends a value: a scalar or a closing bracket.
bool ends_value(JsonTokenKind kind) {
  return kind != JsonTokenKind::begin_object && kind != JsonTokenKind::begin_array &&
         kind != JsonTokenKind::key && kind != JsonTokenKind::end;
}

bool is_number_kind(JsonTokenKind kind) {
  return kind == JsonTokenKind::unsigned_number || kind == JsonTokenKind::negative_number ||
         kind == JsonTokenKind::float_number;
}

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kInvalidNumber = "invalid number";

}  // namespace

namespace detail {

// Error positions count the bytes up to and including the one that showed the error; an
// error at the end of the input counts them all.
void JsonLexer::next(JsonToken& t, std::string& scratch) {
  for (;;) {
    skip_white();
    switch (state_) {
      case State::value:
        if (value(t, scratch) && t.kind != JsonTokenKind::begin_object &&
            t.kind != JsonTokenKind::begin_array)
          state_ = State::after_value;
        return;
      case State::key:
        if (key(t, scratch)) state_ = State::colon;
        return;
      case State::colon:
        if (!colon(t)) return;
        state_ = State::value;
        break;
      case State::close_empty:
        close(t);
        state_ = State::after_value;
        return;
      case State::after_value:
        if (!separator(t)) return;
        break;
    }
  }
}

bool JsonLexer::key(JsonToken& t, std::string& scratch) {
  const std::size_t n = in_.size();
  if (i_ >= n) return fail(t, n, last_ == JsonTokenKind::begin_object ? kEofObject : kEofValue);
  if (in_[i_] == '"') return text(JsonTokenKind::key, t, scratch);
  if (in_[i_] == '}' && ends_value(last_)) return fail(t, i_ + 1, "trailing comma");
  return fail(t, i_ + 1, "key must be a string");
}

// The colon after a key; false when it is not there.
bool JsonLexer::colon(JsonToken& t) {
  if (i_ >= in_.size()) return fail(t, in_.size(), kEofObject);
  if (in_[i_] != ':') return fail(t, i_ + 1, "expected `:`");
  ++i_;
  return true;
}

// What follows a value: true for a comma (`state_` then wants the next key or value), else
// false with the closing bracket, the document's end or an error as the token.
bool JsonLexer::separator(JsonToken& t) {
  const std::size_t n = in_.size();
  if (depth_ == 0) {
    if (i_ != n) return fail(t, i_ + 1, "trailing characters");
    emit(t, JsonTokenKind::end, n, n);
    return false;
  }
  const bool object = in_object_[depth_ - 1];
  if (i_ >= n) return fail(t, n, object ? kEofObject : kEofList);
  const char c = in_[i_];
  // "01": the number ended after its leading zero.
  if (is_number_kind(last_) && i_ == last_end_ && c >= '0' && c <= '9')
    return fail(t, i_ + 1, kInvalidNumber);
  if (c == ',') {
    ++i_;
    state_ = object ? State::key : State::value;
    return true;
  }
  if (c != (object ? '}' : ']'))
    return fail(t, i_ + 1, object ? "expected `,` or `}`" : "expected `,` or `]`");
  close(t);
  return false;
}

// The closing bracket at `i_` of the innermost container.
void JsonLexer::close(JsonToken& t) {
  --depth_;
  emit(t, in_object_[depth_] ? JsonTokenKind::end_object : JsonTokenKind::end_array, i_, i_ + 1);
}

// A value at `i_`, white space skipped; an opening bracket moves on to the container's
// first key or value.
bool JsonLexer::value(JsonToken& t, std::string& scratch) {
  const std::size_t n = in_.size();
  if (i_ >= n) return fail(t, n, last_ == JsonTokenKind::begin_array ? kEofList : kEofValue);
  switch (in_[i_]) {
    case '{':
    case '[': {
      if (depth_ == max_depth) return fail(t, i_ + 1, "recursion limit exceeded");
      const bool object = in_[i_] == '{';
      in_object_[depth_++] = object;
      emit(t, object ? JsonTokenKind::begin_object : JsonTokenKind::begin_array, i_, i_ + 1);
      skip_white();
      if (i_ < n && in_[i_] == (object ? '}' : ']'))
        state_ = State::close_empty;
      else
        state_ = object ? State::key : State::value;
      return true;
    }
    case '"':
      return text(JsonTokenKind::string, t, scratch);
    case 't':
      return literal("true", JsonTokenKind::boolean, 1, t);
    case 'f':
      return literal("false", JsonTokenKind::boolean, 0, t);
    case 'n':
      return literal("null", JsonTokenKind::null, 0, t);
    case ']':
      if (ends_value(last_)) return fail(t, i_ + 1, "trailing comma");
      return fail(t, i_ + 1, "expected value");
    default:
      if (in_[i_] == '-' || (in_[i_] >= '0' && in_[i_] <= '9')) return number(t);
      return fail(t, i_ + 1, "expected value");
  }
}

// A string at `i_`. Texts without escapes are views into the input; the first escape
// starts a copy in `scratch`, which later plain runs are appended to.
bool JsonLexer::text(JsonTokenKind kind, JsonToken& t, std::string& scratch) {
  const std::size_t n = in_.size();
  const std::size_t start = i_;
  std::size_t run = start + 1;  // the plain bytes not yet copied begin here
  bool copied = false;
  std::size_t j = run;
  for (;;) {
    j = plain_end(in_, j);
    if (j >= n) return fail(t, n, kEofString);
    const auto c = static_cast<unsigned char>(in_[j]);
    if (c == '"') break;
    if (c == '\\') {
      if (!copied) scratch.clear();
      copied = true;
      scratch.append(in_.substr(run, j - run));
      if (!escape(j, t, scratch)) return false;
      run = j;
    } else if (c < 0x20) {
      return fail(t, j + 1, "control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      const Utf8Sequence s = utf8_sequence(in_.substr(j));
      if (s.length == 0)
        return fail(t, std::min(j + s.prefix + 1, n), "invalid unicode code point");
      j += s.length;
    }
  }
  std::string_view value = in_.substr(start + 1, j - start - 1);
  if (copied) {
    scratch.append(in_.substr(run, j - run));
    value = scratch;
  }
  emit(t, kind, start, j + 1);
  t.text = value;
  return true;
}

// The escape at `j` (a backslash), appended to `out`; `j` moves past it.
bool JsonLexer::escape(std::size_t& j, JsonToken& t, std::string& out) {
  const std::size_t n = in_.size();
  if (j + 1 >= n) return fail(t, n, kEofString);
  char simple = 0;
  switch (in_[j + 1]) {
    case '"':
    case '\\':
    case '/':
      simple = in_[j + 1];
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      return fail(t, j + 2, kInvalidEscape);
  }
  if (simple != 0) {
    out.push_back(simple);
    j += 2;
    return true;
  }
  char32_t c = 0;
  if (!hex4(j + 2, c, t)) return false;
  j += 6;
  if (c >= 0xDC00 && c <= 0xDFFF) return fail(t, j, kLoneSurrogate);
  if (c >= 0xD800 && c <= 0xDBFF) {
    // A leading surrogate must be followed by the escape of a trailing one.
    if (j >= n || in_[j] != '\\') return fail(t, std::min(j + 1, n), kLoneSurrogate);
    if (j + 1 >= n || in_[j + 1] != 'u') return fail(t, std::min(j + 2, n), kLoneSurrogate);
    char32_t low = 0;
    if (!hex4(j + 2, low, t)) return false;
    j += 6;
    if (low < 0xDC00 || low > 0xDFFF) return fail(t, j, kLoneSurrogate);
    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, c);
  return true;
}

// The four hexadecimal digits of a \u escape at `at`.
bool JsonLexer::hex4(std::size_t at, char32_t& out, JsonToken& t) {
  out = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    if (k >= in_.size()) return fail(t, in_.size(), kEofString);
    const char c = in_[k];
    int digit = 0;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return fail(t, k + 1, kInvalidEscape);
    out = out * 16 + static_cast<char32_t>(digit);
  }
  return true;
}

bool JsonLexer::literal(std::string_view word, JsonTokenKind kind, std::uint64_t number,
                        JsonToken& t) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (i_ + k >= in_.size()) return fail(t, in_.size(), kEofValue);
    if (in_[i_ + k] != word[k]) return fail(t, i_ + k + 1, "expected ident");
  }
  emit(t, kind, i_, i_ + word.size());
  t.number = number;
  return true;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? at `i_`. Integers are kept as integers from
// -2^63 to 2^64-1 (negative ones as the two's complement of an i64); the others, and
// fractions and exponents, become the nearest double.
bool JsonLexer::number(JsonToken& t) {
  const std::size_t n = in_.size();
  const std::size_t start = i_;
  std::size_t j = start;
  const auto digits = [&](bool at_least_one) {
    if (at_least_one) {
      if (j >= n) return fail(t, n, kEofValue);
      if (in_[j] < '0' || in_[j] > '9') return fail(t, j + 1, kInvalidNumber);
    }
    while (j < n && in_[j] >= '0' && in_[j] <= '9') ++j;
    return true;
  };
  const bool negative = in_[j] == '-';
  if (negative) ++j;
  if (j < n && in_[j] == '0') {
    ++j;
  } else if (!digits(true)) {
    return false;
  }
  bool integer = true;
  if (j < n && in_[j] == '.') {
    ++j;
    integer = false;
    if (!digits(true)) return false;
  }
  if (j < n && (in_[j] == 'e' || in_[j] == 'E')) {
    ++j;
    integer = false;
    if (j < n && (in_[j] == '+' || in_[j] == '-')) ++j;
    if (!digits(true)) return false;
  }
  const char* first = in_.data() + start;
  const char* last = in_.data() + j;
  if (integer && negative) {
    std::int64_t value = 0;
    if (std::from_chars(first, last, value).ec == std::errc()) {
      emit(t, JsonTokenKind::negative_number, start, j);
      t.number = static_cast<std::uint64_t>(value);
      return true;
    }
  } else if (integer) {
    std::uint64_t value = 0;
    if (std::from_chars(first, last, value).ec == std::errc()) {
      emit(t, JsonTokenKind::unsigned_number, start, j);
      t.number = value;
      return true;
    }
  }
  double value = 0;
  if (std::from_chars(first, last, value).ec != std::errc()) {
    // Out of range: too large is an error, too small is zero.
    if (beyond_largest(in_.substr(start, j - start))) return fail(t, j, "number out of range");
    value = negative ? -0.0 : 0.0;
  }
  emit(t, JsonTokenKind::float_number, start, j);
  t.real = value;
  return true;
}

bool JsonLexer::fail(JsonToken& t, std::size_t consumed, std::string_view message) {
  t = {JsonTokenKind::error, consumed, consumed, 0, 0, message};
  return false;
}

void JsonLexer::emit(JsonToken& t, JsonTokenKind kind, std::size_t start, std::size_t end) {
  t = {kind, start, end, 0, 0, {}};
  i_ = end;
  last_ = kind;
  last_end_ = end;
}

void JsonLexer::skip_white() {
  while (i_ < in_.size() && is_json_white(in_[i_])) ++i_;
}

JsonLexer JsonLexer::at_element(std::size_t offset) const {
  JsonLexer at = *this;
  at.i_ = offset;
  at.state_ = State::value;
  at.last_ = JsonTokenKind::end_object;
  at.last_end_ = offset;
  return at;
}

}  // namespace detail

}  // namespace kelvaro
