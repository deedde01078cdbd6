/*
 * Walks a JSON text one token ahead of its caller and turns tokens that do not fit into messages
 * with a line and column. The constructor lexes the first token; from then on next() hands out the
 * current slot while the lexer fills the other one. The refusal helpers all go through error_at,
 * so a position is worked out from a byte count only once an error is built. Skipping a value,
 * draining the tokens and the closing check run on the same peek and next.
 */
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

// A double as a decimal in positional notation from its shortest round-trip digits, always
// with a fractional part ("1.0", "0.001", "18446744073709552000.0").
std::string float_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "?";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  // These have no exponent, which the split below needs to find.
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
  // from_chars takes a minus sign but no plus, so a plus is stepped over: e+19 is read from the 1,
  // e-03 from the minus.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  // The value is 0.d1d2d3... * 10^(exponent + 1).
  int point = exponent + 1;
  std::string out;
  // 0.001 is 1e-03, so point is -2 and two zeros precede the digit. 2^64 has 17 digits and point
  // 20, so three zeros follow them. 12.5 has digits 125 and point 2, so they split after 12.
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
  // Unsigned, so that bytes from 0x80 on do not compare below 0x20 and UTF-8 sequences pass
  // unchanged.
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

}  // namespace

JsonReader::JsonReader(std::string_view input, std::size_t parallel_from)
    : input_(input), parallel_from_(parallel_from), lexer_(input) {
  lexer_.next(slots_[0], scratch_[0]);
}

const JsonToken& JsonReader::next() {
  const JsonToken& t = slots_[current_];
  if (t.kind == JsonTokenKind::end || t.kind == JsonTokenKind::error) return t;
  // The successor goes into the other slot, which leaves t intact for the caller. The next call
  // that advances lexes into t's slot and scratch text, so whatever is needed from t must be read
  // or copied before it.
  current_ ^= 1;
  lexer_.next(slots_[current_], scratch_[current_]);
  return t;
}

std::vector<JsonToken> JsonReader::take_all() {
  std::vector<JsonToken> out;
  for (;;) {
    JsonToken t = next();
    // An unescaped text lies in a scratch string that is soon reused, hence the copy. A deque
    // growing at its end does not move its elements, so views given earlier stay valid.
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
  while (offset < input_.size() && is_json_white(input_[offset])) ++offset;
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
    // A scalar has been read whole, so the position is after its last byte: true at the start of
    // the input gives column 4.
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
  // A scalar leaves depth at 0 and ends the loop after one pass; an opening bracket keeps it going
  // until its partner. For {"a":[1]} depth runs 1, 2, 1, 0.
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

}  // namespace kelvaro
