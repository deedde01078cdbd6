#pragma once

// The JSON library's reading of a document as tokens: the oracle that the reader's own lexer
// is held against by the tests and the json_tokens fuzz target.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "format/json_records.h"

namespace kelvaro::test {

// A token without its position, which the library does not report.
struct OracleToken {
  JsonTokenKind kind = JsonTokenKind::end;
  std::uint64_t number = 0;
  double real = 0;
  std::string text;

  bool operator==(const OracleToken& o) const {
    return kind == o.kind && number == o.number && std::memcmp(&real, &o.real, sizeof real) == 0 &&
           text == o.text;
  }
};

// Whether a document is accepted, and its tokens up to its end or its first error (the end
// or error token itself left out).
struct OracleReading {
  bool accepted = false;
  std::vector<OracleToken> tokens;

  bool operator==(const OracleReading&) const = default;
};

namespace detail {

class OracleSax {
 public:
  using json = nlohmann::json;
  explicit OracleSax(std::vector<OracleToken>& out) : out_(out) {}

  bool null() { return push(JsonTokenKind::null); }
  bool boolean(bool v) { return push(JsonTokenKind::boolean, v ? 1 : 0); }
  bool number_integer(json::number_integer_t v) {
    return push(JsonTokenKind::negative_number, static_cast<std::uint64_t>(v));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return push(JsonTokenKind::unsigned_number, v);
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    return push(JsonTokenKind::float_number, 0, v);
  }
  bool string(json::string_t& v) { return push(JsonTokenKind::string, 0, 0, v); }
  bool key(json::string_t& v) { return push(JsonTokenKind::key, 0, 0, v); }
  bool binary(json::binary_t&) { return false; }  // never produced by the text parser
  bool start_object(std::size_t) { return open(JsonTokenKind::begin_object); }
  bool start_array(std::size_t) { return open(JsonTokenKind::begin_array); }
  bool end_object() { return close(JsonTokenKind::end_object); }
  bool end_array() { return close(JsonTokenKind::end_array); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool push(JsonTokenKind kind, std::uint64_t number = 0, double real = 0,
            std::string_view text = {}) {
    out_.push_back({kind, number, real, std::string(text)});
    return true;
  }
  // The reader refuses nesting deeper than 128 levels.
  bool open(JsonTokenKind kind) { return ++depth_ <= 128 && push(kind); }
  bool close(JsonTokenKind kind) {
    --depth_;
    return push(kind);
  }

  std::vector<OracleToken>& out_;
  std::size_t depth_ = 0;
};

}  // namespace detail

// The library's reading, with the reader's rules where the library differs: nesting up to 128
// levels, no byte order mark (the library skips one), and no NUL byte after the value (the
// library takes one as the end of the input).
inline OracleReading library_reading(std::string_view input) {
  OracleReading reading;
  if (input.starts_with("\xEF\xBB\xBF")) return reading;
  detail::OracleSax sax(reading.tokens);
  try {
    reading.accepted = nlohmann::json::sax_parse(input.begin(), input.end(), &sax,
                                                 nlohmann::json::input_format_t::json, true) &&
                       input.find('\0') == std::string_view::npos;
  } catch (const std::exception&) {
    reading.accepted = false;
  }
  return reading;
}

// The reader's reading of the same document, in the same form.
inline OracleReading reader_reading(std::string_view input) {
  JsonReader reader(input);
  std::vector<JsonToken> tokens = reader.take_all();
  OracleReading reading{tokens.back().kind == JsonTokenKind::end, {}};
  tokens.pop_back();
  for (const JsonToken& t : tokens)
    reading.tokens.push_back({t.kind, t.number, t.real, std::string(t.text)});
  return reading;
}

// One token a line, for a readable difference.
inline std::string describe(const OracleReading& reading) {
  std::string out = reading.accepted ? "accepted\n" : "refused\n";
  for (const OracleToken& t : reading.tokens)
    out += fmt::format("{} n={} r={} t={:?}\n", static_cast<int>(t.kind), t.number, t.real, t.text);
  return out;
}

}  // namespace kelvaro::test
