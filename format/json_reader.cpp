#include "format/json_reader.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/huge_pages.h"

namespace kelvaro {
namespace {

constexpr std::size_t kMaxDepth = 128;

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

// Turns the events of the library's SAX parser into tokens with byte offsets. The parser
// reports no offsets for its events, so the handler follows the already validated input
// itself: a token starts at the next byte that is neither white space nor a separator.
class Tokenizer {
 public:
  using json = nlohmann::json;

  // While tokens are collected, a token's text is kept as an offset into `texts` (in
  // `text`'s size and `number`); `resolve_texts` turns them into views once `texts` stops
  // growing.
  Tokenizer(std::string_view in, std::string& texts, std::vector<JsonToken>& out)
      : in_(in), texts_(texts), out_(out) {}

  void resolve_texts() {
    for (JsonToken& t : out_)
      if (t.kind == JsonTokenKind::string || t.kind == JsonTokenKind::key ||
          t.kind == JsonTokenKind::error) {
        t.text = std::string_view(texts_).substr(t.number, t.text.size());
        t.number = 0;
      }
  }

  bool null() { return scalar(JsonTokenKind::null, 4); }
  bool boolean(bool v) { return scalar(JsonTokenKind::boolean, v ? 4 : 5).set(v ? 1 : 0); }
  bool number_integer(json::number_integer_t v) {
    return number(JsonTokenKind::negative_number).set(static_cast<std::uint64_t>(v));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return number(JsonTokenKind::unsigned_number).set(v);
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    Pushed p = number(JsonTokenKind::float_number);
    p.token->real = v;
    return true;
  }
  bool string(json::string_t& v) { return text(JsonTokenKind::string, v); }
  bool key(json::string_t& v) { return text(JsonTokenKind::key, v); }
  bool binary(json::binary_t&) { return true; }  // never produced by the text parser
  bool start_object(std::size_t) { return open(JsonTokenKind::begin_object); }
  bool start_array(std::size_t) { return open(JsonTokenKind::begin_array); }
  bool end_object() { return close(JsonTokenKind::end_object); }
  bool end_array() { return close(JsonTokenKind::end_array); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    syntax_error(position, ex);
    return false;
  }

  // After the root value only white space may follow.
  void finish() {
    std::size_t i = skip_white(cursor_);
    if (i < in_.size())
      error(i + 1, "trailing characters");
    else
      push(JsonTokenKind::end, in_.size(), in_.size());
  }

  void error(std::size_t consumed, std::string_view message) {
    JsonToken* t = push(JsonTokenKind::error, consumed, consumed).token;
    t->text = stored(message);
  }

 private:
  struct Pushed {
    JsonToken* token;
    bool set(std::uint64_t n) const {
      token->number = n;
      return true;
    }
    operator bool() const { return true; }
  };

  std::size_t skip_white(std::size_t i) const {
    while (i < in_.size() && is_white(in_[i])) ++i;
    return i;
  }
  std::size_t skip_separators(std::size_t i) const {
    while (i < in_.size() && (is_white(in_[i]) || in_[i] == ',' || in_[i] == ':')) ++i;
    return i;
  }

  // The end of the number the parser accepted at `i`: -? int (. digits)? ([eE] [+-]? digits)?
  std::size_t number_end(std::size_t i) const {
    auto digits = [&](std::size_t j) {
      while (j < in_.size() && in_[j] >= '0' && in_[j] <= '9') ++j;
      return j;
    };
    if (i < in_.size() && in_[i] == '-') ++i;
    i = (i < in_.size() && in_[i] == '0') ? i + 1 : digits(i);
    if (i < in_.size() && in_[i] == '.') i = digits(i + 1);
    if (i < in_.size() && (in_[i] == 'e' || in_[i] == 'E')) {
      ++i;
      if (i < in_.size() && (in_[i] == '+' || in_[i] == '-')) ++i;
      i = digits(i);
    }
    return i;
  }

  Pushed push(JsonTokenKind kind, std::size_t start, std::size_t end) {
    out_.push_back({kind, start, end, 0, 0, {}});
    cursor_ = end;
    after_value_ = kind != JsonTokenKind::begin_object && kind != JsonTokenKind::begin_array &&
                   kind != JsonTokenKind::key;
    after_key_ = kind == JsonTokenKind::key;
    last_number_ = kind == JsonTokenKind::unsigned_number ||
                   kind == JsonTokenKind::negative_number || kind == JsonTokenKind::float_number;
    return {&out_.back()};
  }
  Pushed scalar(JsonTokenKind kind, std::size_t length) {
    std::size_t start = skip_separators(cursor_);
    return push(kind, start, start + length);
  }
  Pushed number(JsonTokenKind kind) {
    std::size_t start = skip_separators(cursor_);
    return push(kind, start, number_end(start));
  }
  bool text(JsonTokenKind kind, json::string_t& value) {
    std::size_t start = skip_separators(cursor_);
    std::size_t end = start + 1;
    while (end < in_.size() && in_[end] != '"') end += in_[end] == '\\' ? 2 : 1;
    JsonToken* t = push(kind, start, std::min(end + 1, in_.size())).token;
    t->text = stored(value);
    return true;
  }
  bool open(JsonTokenKind kind) {
    std::size_t start = skip_separators(cursor_);
    if (++depth_ > kMaxDepth) {
      error(start + 1, "recursion limit exceeded");
      return false;
    }
    push(kind, start, start + 1);
    return true;
  }
  bool close(JsonTokenKind kind) {
    std::size_t start = skip_separators(cursor_);
    --depth_;
    push(kind, start, start + 1);
    return true;
  }

  // Where the token the parser stumbled on begins: after the separator that was accepted
  // before it, if any.
  std::size_t offending_start(std::string_view context) const {
    std::size_t i = skip_white(cursor_);
    if (i >= in_.size()) return i;
    bool separator_accepted =
        (after_key_ && context != "object separator" && in_[i] == ':') ||
        (after_value_ && (context == "value" || context == "object key") && in_[i] == ',');
    return separator_accepted ? skip_white(i + 1) : i;
  }

  static std::string between(const std::string& text, std::string_view from, std::string_view to) {
    std::size_t a = text.find(from);
    if (a == std::string::npos) return {};
    a += from.size();
    std::size_t b = text.find(to, a);
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
  }

  // The library's syntax errors in the wording and at the positions the program reports.
  void syntax_error(std::size_t position, const nlohmann::detail::exception& ex) {
    const std::size_t n = in_.size();
    const bool read_past_end = position > n;
    const std::size_t p = std::min(position, n);
    if (ex.id == 406) return error(p, "number out of range");
    const std::string what = ex.what();
    const std::string context = between(what, "while parsing ", " -");
    const bool lexer_error = what.find("; last read: '") != std::string::npos;
    const std::string lexer_message = lexer_error ? between(what, " - ", "; last read") : "";
    const std::size_t start = offending_start(context);

    if (start >= n) {  // the input ended
      char before = '\0';
      for (std::size_t i = n; i > 0; --i)
        if (!is_white(in_[i - 1])) {
          before = in_[i - 1];
          break;
        }
      if (lexer_error && lexer_message.find("invalid string") != std::string::npos)
        return error(n, "EOF while parsing a string");
      if (context == "object key")
        return error(n,
                     before == '{' ? "EOF while parsing an object" : "EOF while parsing a value");
      if (context == "object separator" || context == "object")
        return error(n, "EOF while parsing an object");
      if (context == "array") return error(n, "EOF while parsing a list");
      return error(n, before == '[' ? "EOF while parsing a list" : "EOF while parsing a value");
    }

    const char c = in_[start];
    const bool value_context = context == "value" || context.empty();
    if (lexer_error && c == '"' && (value_context || context == "object key")) {
      if (lexer_message.find("missing closing quote") != std::string::npos)
        return error(n, "EOF while parsing a string");
      if (lexer_message.find("control character") != std::string::npos)
        return error(p, "control character (\\u0000-\\u001F) found while parsing a string");
      if (lexer_message.find("surrogate") != std::string::npos)
        return error(p, "lone leading surrogate in hex escape");
      if (lexer_message.find("UTF-8") != std::string::npos)
        return error(p, "invalid unicode code point");
      if (read_past_end) return error(n, "EOF while parsing a string");
      return error(p, "invalid escape");
    }
    if (context == "object key") {
      if (c == '}' && after_value_) return error(start + 1, "trailing comma");
      return error(start + 1, "key must be a string");
    }
    // "01": the library ends the number after the leading zero.
    if (start == cursor_ && last_number_ && c >= '0' && c <= '9')
      return error(start + 1, "invalid number");
    if (context == "object separator") return error(start + 1, "expected `:`");
    if (context == "object") return error(start + 1, "expected `,` or `}`");
    if (context == "array") return error(start + 1, "expected `,` or `]`");
    // A value was expected.
    if (lexer_error && (c == '-' || (c >= '0' && c <= '9')))
      return read_past_end ? error(n, "EOF while parsing a value") : error(p, "invalid number");
    if (lexer_error && (c == 't' || c == 'f' || c == 'n'))
      return read_past_end ? error(n, "EOF while parsing a value") : error(p, "expected ident");
    if (c == ']' && after_value_) return error(start + 1, "trailing comma");
    return error(start + 1, "expected value");
  }

  // Appends `text` to the store; the token's number holds the offset until resolved.
  std::string_view stored(std::string_view text) {
    out_.back().number = texts_.size();
    texts_.append(text);
    return std::string_view(texts_.data(), text.size());  // only the size counts until then
  }

  std::string_view in_;
  std::string& texts_;
  std::vector<JsonToken>& out_;
  std::size_t cursor_ = 0;
  std::size_t depth_ = 0;
  bool after_value_ = false;
  bool after_key_ = false;
  bool last_number_ = false;
};

}  // namespace

namespace detail {

bool PlainLexer::next(JsonToken& t) {
  const std::size_t n = in_.size();
  for (;;) {
    switch (state_) {
      case State::value: {
        skip_white();
        if (i_ >= n) return false;
        switch (in_[i_]) {
          case '{':
          case '[': {
            if (depth_ == max_depth) return false;
            const bool object = in_[i_] == '{';
            in_object_[depth_++] = object;
            t = {object ? JsonTokenKind::begin_object : JsonTokenKind::begin_array,
                 i_,
                 i_ + 1,
                 0,
                 0,
                 {}};
            ++i_;
            skip_white();
            if (i_ < n && in_[i_] == (object ? '}' : ']'))
              state_ = State::close_empty;
            else
              state_ = object ? State::key : State::value;
            return true;
          }
          case '"':
            if (!text(JsonTokenKind::string, t)) return false;
            break;
          case 't':
            if (!literal("true", JsonTokenKind::boolean, 1, t)) return false;
            break;
          case 'f':
            if (!literal("false", JsonTokenKind::boolean, 0, t)) return false;
            break;
          case 'n':
            if (!literal("null", JsonTokenKind::null, 0, t)) return false;
            break;
          default:
            if (!integer(t)) return false;
        }
        state_ = State::after_value;
        return true;
      }
      case State::key:  // white space already skipped
        if (i_ >= n || in_[i_] != '"' || !text(JsonTokenKind::key, t)) return false;
        skip_white();
        if (i_ >= n || in_[i_] != ':') return false;
        ++i_;
        state_ = State::value;
        return true;
      case State::close_empty:
        --depth_;
        t = {in_object_[depth_] ? JsonTokenKind::end_object : JsonTokenKind::end_array,
             i_,
             i_ + 1,
             0,
             0,
             {}};
        ++i_;
        state_ = State::after_value;
        return true;
      case State::after_value:
        skip_white();
        if (depth_ == 0) {
          if (i_ != n) return false;
          t = {JsonTokenKind::end, i_, i_, 0, 0, {}};
          state_ = State::done;
          return true;
        }
        if (i_ >= n) return false;
        if (in_[i_] == ',') {
          ++i_;
          if (in_object_[depth_ - 1]) {
            skip_white();
            state_ = State::key;
          } else {
            state_ = State::value;
          }
          continue;
        }
        if (in_[i_] != (in_object_[depth_ - 1] ? '}' : ']')) return false;
        --depth_;
        t = {in_object_[depth_] ? JsonTokenKind::end_object : JsonTokenKind::end_array,
             i_,
             i_ + 1,
             0,
             0,
             {}};
        ++i_;
        return true;
      case State::done:
        return false;
    }
  }
}

void PlainLexer::skip_white() {
  while (i_ < in_.size() && is_white(in_[i_])) ++i_;
}

// A string without escapes, control characters or bytes beyond ASCII.
bool PlainLexer::text(JsonTokenKind kind, JsonToken& t) {
  const std::size_t start = i_;
  std::size_t j = start + 1;
  for (;; ++j) {
    if (j >= in_.size()) return false;
    const auto c = static_cast<unsigned char>(in_[j]);
    if (c == '"') break;
    if (c == '\\' || c < 0x20 || c >= 0x80) return false;
  }
  t = {kind, start, j + 1, 0, 0, in_.substr(start + 1, j - start - 1)};
  i_ = j + 1;
  return true;
}

bool PlainLexer::literal(std::string_view word, JsonTokenKind kind, std::uint64_t number,
                         JsonToken& t) {
  if (in_.substr(i_, word.size()) != word) return false;
  t = {kind, i_, i_ + word.size(), number, 0, {}};
  i_ += word.size();
  return true;
}

// -?(0|[1-9][0-9]*) in the range the library reads as an integer: up to 2^64-1, and down to
// -2^63 kept as two's complement. A fraction, an exponent or a wider integer gives up.
bool PlainLexer::integer(JsonToken& t) {
  const std::size_t start = i_;
  std::size_t j = i_;
  const bool negative = in_[j] == '-';
  if (negative) ++j;
  if (j >= in_.size() || in_[j] < '0' || in_[j] > '9') return false;
  std::uint64_t value = 0;
  if (in_[j] == '0') {
    ++j;
  } else {
    for (; j < in_.size() && in_[j] >= '0' && in_[j] <= '9'; ++j) {
      const auto digit = static_cast<std::uint64_t>(in_[j] - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
    }
  }
  if (j < in_.size() &&
      (in_[j] == '.' || in_[j] == 'e' || in_[j] == 'E' || (in_[j] >= '0' && in_[j] <= '9')))
    return false;
  if (negative && value > (std::uint64_t{1} << 63)) return false;
  t = {negative ? JsonTokenKind::negative_number : JsonTokenKind::unsigned_number,
       start,
       j,
       negative ? std::uint64_t{0} - value : value,
       0,
       {}};
  i_ = j;
  return true;
}

bool tokenize_plain(std::string_view input, std::vector<JsonToken>& out) {
  out.clear();
  PlainLexer lexer(input);
  JsonToken t;
  do {
    if (!lexer.next(t)) return false;
    out.push_back(t);
  } while (t.kind != JsonTokenKind::end);
  return true;
}

void tokenize_full(std::string_view input, std::string& texts, std::vector<JsonToken>& out) {
  out.clear();
  texts.clear();
  Tokenizer tokenizer(input, texts, out);
  // Texts never outgrow the input. Reserving only takes address space, so large documents are
  // not copied over and over.
  texts.reserve(input.size());
  if (!input.empty() && static_cast<unsigned char>(input.front()) == 0xEF) {
    // The library would skip a byte order mark; a document must not begin with one.
    tokenizer.error(1, "expected value");
  } else {
    try {
      if (nlohmann::json::sax_parse(input.begin(), input.end(), &tokenizer,
                                    nlohmann::json::input_format_t::json, false))
        tokenizer.finish();
    } catch (const std::exception& e) {
      out.clear();
      tokenizer.error(0, e.what());
    }
    if (out.empty() ||
        (out.back().kind != JsonTokenKind::end && out.back().kind != JsonTokenKind::error))
      tokenizer.error(input.size(), "EOF while parsing a value");
  }
  tokenizer.resolve_texts();
}

}  // namespace detail

JsonReader::JsonReader(std::string_view input) : input_(input), lexer_(input) {
  if (!lexer_.next(slots_[0])) fall_back();
}

void JsonReader::fall_back() {
  lexing_ = false;
  // Documents of the service average well over 8 bytes per token.
  tokens_.reserve(input_.size() / 8 + 2);
  advise_huge_pages(tokens_.data(), tokens_.capacity() * sizeof(JsonToken));
  detail::tokenize_full(input_, texts_, tokens_);
  // The fast lexer's tokens so far are the library tokenizer's first ones, and the list ends
  // with an end or error token the fast lexer never gave, so it holds the current one.
  index_ = std::min(index_, tokens_.size() - 1);
}

const JsonToken& JsonReader::next() {
  if (!lexing_) {
    const JsonToken& t = tokens_[index_];
    if (index_ + 1 < tokens_.size()) ++index_;
    return t;
  }
  const JsonToken& t = slots_[current_];
  if (t.kind == JsonTokenKind::end) return t;
  ++index_;
  current_ ^= 1;
  if (!lexer_.next(slots_[current_])) fall_back();
  return t;
}

std::vector<JsonToken> JsonReader::take_all() {
  std::vector<JsonToken> out;
  for (;;) {
    const JsonToken& t = next();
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

Status read_opt_string_json(JsonReader& r, std::optional<std::string>& out) {
  return read_json(r, out);
}
Status read_opt_u64_json(JsonReader& r, std::optional<std::uint64_t>& out) {
  return read_json(r, out);
}
Status read_opt_path_json(JsonReader& r, std::optional<std::filesystem::path>& out) {
  return read_json(r, out);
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
                          std::span<const JsonField> fields) {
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
                                 [&](const JsonField& f) { return f.name == t.text; });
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
                         std::span<const JsonField> fields) {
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

Status read_json_record(JsonReader& r, std::string_view record_name,
                        std::span<const JsonField> fields, JsonForms forms) {
  const JsonToken& open = r.next();
  if (open.kind == JsonTokenKind::begin_object) return read_record_object(r, record_name, fields);
  if (open.kind == JsonTokenKind::begin_array && forms == JsonForms::object_or_array)
    return read_record_array(r, record_name, fields);
  return r.unexpected(open, record_expecting(record_name));
}

}  // namespace kelvaro
