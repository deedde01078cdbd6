#include "format/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.h"

namespace kelvaro {
namespace {

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A double as a decimal in positional notation from its shortest round-trip digits, always
// with a fractional part ("1.0", "0.001", "18446744073709552000.0").
std::string float_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "?";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  if (sci == "inf" || sci == "-inf" || sci == "nan" || sci == "-nan") return std::string(sci);
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  // The value is 0.d1d2d3... * 10^(exponent + 1).
  int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

// A text quoted the way diagnostics show it: quotes, backslashes and control characters
// escaped, everything else as is.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe(const JsonToken& t) {
  switch (t.kind) {
    case JsonTokenKind::string:
      return "string " + quoted_text(t.text);
    case JsonTokenKind::unsigned_number:
      return fmt::format("integer `{}`", t.number);
    case JsonTokenKind::negative_number:
      return fmt::format("integer `{}`", static_cast<std::int64_t>(t.number));
    case JsonTokenKind::float_number:
      return fmt::format("floating point `{}`", float_text(t.real));
    case JsonTokenKind::boolean:
      return t.number ? "boolean `true`" : "boolean `false`";
    case JsonTokenKind::null:
      return "null";
    case JsonTokenKind::begin_array:
      return "sequence";
    case JsonTokenKind::begin_object:
      return "map";
    default:
      return "unexpected token";
  }
}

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
  while (i_ < in_.size() && is_white(in_[i_])) ++i_;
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

namespace {

// Input below this many bytes per slice is read on one thread.
constexpr std::size_t min_slice_bytes = 256 << 10;

}  // namespace

JsonReader::JsonReader(std::string_view input, std::size_t parallel_from)
    : input_(input), parallel_from_(parallel_from), lexer_(input) {
  lexer_.next(slots_[0], scratch_[0]);
}

// A slice reads its records in one go: the array it is part of is the one being sliced.
JsonReader::JsonReader(std::string_view input, const detail::JsonLexer& lexer)
    : input_(input), parallel_from_(SIZE_MAX), lexer_(lexer) {
  lexer_.next(slots_[0], scratch_[0]);
}

std::string JsonReader::element_pattern(std::size_t open_end, std::size_t first) const {
  if (first >= input_.size() || (input_[first] != '{' && input_[first] != '[')) return {};
  std::string pattern = ",";
  pattern += input_.substr(open_end, first - open_end);
  pattern += input_[first];
  return pattern;
}

std::vector<std::size_t> JsonReader::slice_starts(std::size_t first,
                                                  const std::string& pattern) const {
  std::vector<std::size_t> starts;
  if (pattern.empty()) return starts;
  starts.push_back(first);
  const std::size_t length = input_.size() - first;
  const std::size_t count = std::min(usable_cores(), length / min_slice_bytes);
  for (std::size_t k = 1; k < count; ++k) {
    const std::size_t from = first + length / count * k;
    if (from <= starts.back()) continue;
    const std::size_t at = input_.find(pattern, from);
    if (at == std::string_view::npos) break;
    starts.push_back(at + pattern.size() - 1);
  }
  return starts;
}

void JsonReader::continue_from(JsonReader& slice) {
  lexer_ = slice.lexer_;
  slots_[current_] = slice.peek();
}

const JsonToken& JsonReader::next() {
  const JsonToken& t = slots_[current_];
  if (t.kind == JsonTokenKind::end || t.kind == JsonTokenKind::error) return t;
  current_ ^= 1;
  lexer_.next(slots_[current_], scratch_[current_]);
  return t;
}

std::vector<JsonToken> JsonReader::take_all() {
  std::vector<JsonToken> out;
  for (;;) {
    JsonToken t = next();
    if (t.kind == JsonTokenKind::string || t.kind == JsonTokenKind::key)
      t.text = kept_.emplace_back(t.text);
    out.push_back(t);
    if (t.kind == JsonTokenKind::end || t.kind == JsonTokenKind::error) return out;
  }
}

std::string JsonReader::error_at(std::size_t consumed, std::string_view message) const {
  consumed = std::min(consumed, input_.size());
  std::string_view before = input_.substr(0, consumed);
  std::size_t newline = before.rfind('\n');
  std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return fmt::format("{} at line {} column {}", message, line, consumed - line_start);
}

std::size_t JsonReader::white_space_end(std::size_t offset) const {
  while (offset < input_.size() && is_white(input_[offset])) ++offset;
  return offset;
}

std::unexpected<std::string> JsonReader::unexpected(const JsonToken& found,
                                                    std::string_view expected) const {
  switch (found.kind) {
    case JsonTokenKind::error:
      return fail_at(found.start, found.text);
    case JsonTokenKind::end:
      return fail_at(input_.size(), "EOF while parsing a value");
    case JsonTokenKind::begin_array:
    case JsonTokenKind::begin_object:
      // Only looked at, not yet read: the position is before the bracket.
      return fail_at(found.start,
                     fmt::format("invalid type: {}, expected {}", describe(found), expected));
    case JsonTokenKind::end_array:
    case JsonTokenKind::end_object:
    case JsonTokenKind::key:
      return fail_at(found.start + 1, "expected value");
    default:
      return fail_at(found.end,
                     fmt::format("invalid type: {}, expected {}", describe(found), expected));
  }
}

std::unexpected<std::string> JsonReader::invalid_value(const JsonToken& found,
                                                       std::string_view expected) const {
  return fail_at(found.end,
                 fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

Status JsonReader::skip_value() {
  std::size_t depth = 0;
  do {
    const JsonToken& t = next();
    switch (t.kind) {
      case JsonTokenKind::begin_array:
      case JsonTokenKind::begin_object:
        ++depth;
        break;
      case JsonTokenKind::end_array:
      case JsonTokenKind::end_object:
        if (depth == 0) return unexpected(t, "a value");
        --depth;
        break;
      case JsonTokenKind::key:
        break;
      case JsonTokenKind::error:
      case JsonTokenKind::end:
        return unexpected(t, "a value");
      default:
        break;
    }
  } while (depth > 0);
  return {};
}

Status JsonReader::finish() {
  const JsonToken& t = peek();
  if (t.kind == JsonTokenKind::end) return {};
  if (t.kind == JsonTokenKind::error) return fail_at(t.start, t.text);
  return fail_at(t.start + 1, "trailing characters");
}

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
    if (it == fields.end()) {
      if (Status s = r.skip_value(); !s) return s;
      continue;
    }
    std::size_t k = static_cast<std::size_t>(it - fields.begin());
    next_field = k + 1;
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
  return r.fail_at(close.start + 1, "trailing characters");
}

}  // namespace

Status detail::read_json_record(JsonReader& r, std::string_view record_name,
                                std::span<const JsonField> fields, JsonForms forms) {
  const JsonToken& open = r.next();
  if (open.kind == JsonTokenKind::begin_object) return read_record_object(r, record_name, fields);
  if (open.kind == JsonTokenKind::begin_array && forms == JsonForms::object_or_array)
    return read_record_array(r, record_name, fields);
  return r.unexpected(open, record_expecting(record_name));
}

}  // namespace kelvaro
