/*
 * Drives the JSON reader at two levels: whole documents read into the records Probe and Flags, and
 * single tokens taken from JsonReader. A JsonRecord specialisation describes each record and has
 * to be declared before the first read of its type. Tables pin down error texts with line and
 * column, the token stream is compared with a JSON library on chosen and randomly edited input,
 * and the last test feeds in arbitrary bytes. The random tests use fixed seeds, so a failure can
 * be repeated.
 */
#include "format/json_records.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/json_oracle.h"

namespace kelvaro::test {

// Records built on the reader machinery the way other modules build theirs.
struct Probe {
  std::uint32_t a = 0;
  // Empty both when the key is left out of an object and when its value is null.
  std::optional<std::string> b;
  // The default is not empty, so a test can tell a list that was left out, {7}, from one given as
  // [].
  std::vector<std::uint64_t> c = {7};
  bool operator==(const Probe&) const = default;
};

// All fields are defaulted, so any subset of keys is accepted. The optional members also take
// null, which the plain bool and string refuse.
struct Flags {
  bool on = false;
  std::uint64_t big = 0;
  std::string text;
  std::optional<std::filesystem::path> dir;
  std::optional<std::uint64_t> count;
};

}  // namespace kelvaro::test

namespace kelvaro {

template <>
struct JsonRecord<test::Probe> {
  // Appears in error texts, as in "expected struct Probe with 3 elements".
  static constexpr std::string_view name = "Probe";
  // The order matters: the array form fills the fields by position, a, then b, then c. Reordering
  // them changes which documents are accepted.
  static constexpr auto fields =
      std::tuple(json_required("a", &test::Probe::a), json_optional("b", &test::Probe::b),
                 json_defaulted("c", &test::Probe::c));
};

template <>
struct JsonRecord<test::Flags> {
  static constexpr std::string_view name = "Flags";
  // An array is refused as a wrong type instead of being read by position, so [true] does not set
  // on.
  static constexpr JsonForms forms = JsonForms::object_only;
  static constexpr auto fields = std::tuple(
      json_defaulted("on", &test::Flags::on), json_defaulted("big", &test::Flags::big),
      json_defaulted("text", &test::Flags::text), json_defaulted("dir", &test::Flags::dir),
      json_defaulted("count", &test::Flags::count));
};

}  // namespace kelvaro

namespace kelvaro::test {
namespace {

// Reduces a read to its error text, or "ok" on success, so that one table can list both outcomes.
std::string error_of(std::string_view text) {
  Result<Probe> p = read_json_document<Probe>(text);
  return p ? "ok" : p.error();
}

std::string flags_error(std::string_view text) {
  Result<Flags> f = read_json_document<Flags>(text);
  return f ? "ok" : f.error();
}

// Columns count bytes from 1, and a newline starts the next line at column 0. At the end of input
// the position is that of the last byte, so an empty text gives column 0 and the four bytes of
// {"a" give column 4.
TEST(JsonReader, SyntaxErrorsNameWhatAndWhere) {
  struct Case {
    std::string_view input;
    std::string_view error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1,"c":[)", "EOF while parsing a list at line 1 column 12"},
      {R"({"a":1,"c":[1)", "EOF while parsing a list at line 1 column 13"},
      {R"({"a":"x)", "EOF while parsing a string at line 1 column 7"},
      {R"({"a":tr)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":-)", "EOF while parsing a value at line 1 column 6"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,"c":[1 2]})", "expected `,` or `]` at line 1 column 15"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1,"c":[1,]})", "trailing comma at line 1 column 15"},
      {R"({"a":x})", "expected value at line 1 column 6"},
      {R"({"a":})", "expected value at line 1 column 6"},
      {R"({"a":tru})", "expected ident at line 1 column 9"},
      {R"({"a":-x})", "invalid number at line 1 column 7"},
      {R"({"a":01})", "invalid number at line 1 column 7"},
      {R"({"a":1e999})", "number out of range at line 1 column 10"},
      {R"({"b":"\q"})", "invalid escape at line 1 column 8"},
      {"{\"b\":\"\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 7"},
      {"{\"b\":\"\xff\"}", "invalid unicode code point at line 1 column 7"},
      {R"({"b":"\ud800x"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"b":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"b":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"b":"\ud800)", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"b":"\u12x"})", "invalid escape at line 1 column 11"},
      {R"({"b":"\u12)", "EOF while parsing a string at line 1 column 10"},
      {R"({"b":"\)", "EOF while parsing a string at line 1 column 7"},
      {"{\"b\":\"\xe0\x80\"}", "invalid unicode code point at line 1 column 8"},
      {"{\"b\":\"\xc3", "invalid unicode code point at line 1 column 7"},
      {R"({"a":1.})", "invalid number at line 1 column 8"},
      {"\xef\xbb\xbf{\"a\":1}", "expected value at line 1 column 1"},
      {std::string_view("{\"a\":\0}", 7), "expected value at line 1 column 6"},
      {R"({"a":1} {})", "trailing characters at line 1 column 9"},
      {std::string_view("{\"a\":1}\0", 8), "trailing characters at line 1 column 8"},
  };
  // Syntax errors win over complaints about the record: "{" lacks the required field too, yet the
  // end of input is what gets reported.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
}

// A wrong scalar is reported at its last byte: in {"a":4294967296} five bytes precede ten digits,
// giving column 15. A list or object is reported one byte before its opening bracket, so {"a":[1]}
// gives column 5. Kinds are not converted, and 1.0 is no u32, though -0 is accepted.
TEST(JsonReader, ValueTypesAndRanges) {
  // An integer outside 64 bits has already become a floating point number when the field sees it.
  // So 4294967296 is an invalid value for u32, but 18446744073709551616 is an invalid type for
  // u64.
  struct Case {
    std::string_view input;
    std::string_view error;
  } cases[] = {
      {R"({"a":4294967295})", "ok"},
      {R"({"a":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"a":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {R"({"a":-0})", "ok"},
      {R"({"a":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 8"},
      {R"({"a":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 8"},
      {R"({"a":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 8"},
      {R"({"a":true})", "invalid type: boolean `true`, expected u32 at line 1 column 9"},
      {R"({"a":null})", "invalid type: null, expected u32 at line 1 column 9"},
      {R"({"a":[1]})", "invalid type: sequence, expected u32 at line 1 column 5"},
      {R"({"a":{}})", "invalid type: map, expected u32 at line 1 column 5"},
      {R"({"a":1,"b":null})", "ok"},
      {R"({"a":1,"b":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"a":1,"c":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"a":1,"c":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"a":1,"c":[18446744073709551615]})", "ok"},
      {R"({"a":1,"c":[18446744073709551616]})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 32"},
      {R"({"a":1,"c":[-9223372036854775809]})",
       "invalid type: floating point `-9223372036854776000.0`, expected u64 at line 1 column 32"},
      {R"({"a":1,"c":[0.5]})",
       "invalid type: floating point `0.5`, expected u64 at line 1 column 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;

  // These need Flags for its boolean, text and path members. A refused string is escaped again in
  // the message, so a newline inside it shows as \n and the error stays on one line.
  struct FlagCase {
    std::string_view input;
    std::string_view error;
  } flag_cases[] = {
      {R"({"on":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {R"({"on":null})", "invalid type: null, expected a boolean at line 1 column 10"},
      {R"({"text":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"dir":7})", "invalid type: integer `7`, expected path string at line 1 column 8"},
      {R"({"count":"7"})", "invalid type: string \"7\", expected u64 at line 1 column 12"},
      {R"({"big":18446744073709551615,"dir":null,"count":null})", "ok"},
      {R"([true])", "invalid type: sequence, expected struct Flags at line 1 column 0"},
      {R"("x\ny")", "invalid type: string \"x\\ny\", expected struct Flags at line 1 column 6"},
  };
  for (const FlagCase& c : flag_cases) EXPECT_EQ(flags_error(c.input), c.error) << c.input;
}

TEST(JsonReader, ObjectForm) {
  // The a inside x belongs to a skipped value and does not count as a duplicate of the outer one.
  // An unknown key may also appear twice, unlike a known one.
  Result<Probe> p = read_json_document<Probe>(
      R"({"x": {"a": [1, {"b": null}], "a": 2}, "a": 3, "x": "again", "b": "t"})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (Probe{3, "t", {7}}));  // unknown keys skipped, defaulted field kept

  // A list that is present but empty replaces the default 7.
  p = read_json_document<Probe>(R"({"a": 1, "c": []})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (Probe{1, std::nullopt, {}}));

  struct Case {
    std::string_view input;
    std::string_view error;
  } cases[] = {
      {R"({"b":"x"})", "missing field `a` at line 1 column 9"},
      {"{\n  \"b\": null\n}", "missing field `a` at line 3 column 1"},
      {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 10"},
      {R"({"a":1,"a" :1})", "duplicate field `a` at line 1 column 11"},
      // the second occurrence fails before its value is looked at
      {R"({"b":null,"b":{)", "duplicate field `b` at line 1 column 13"},
      {R"({"a":1,"x":[1,}})", "expected value at line 1 column 15"},
      {R"({"A":1})", "missing field `a` at line 1 column 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
}

TEST(JsonReader, ArrayForm) {
  Result<Probe> p = read_json_document<Probe>(R"([5, "s", [1, 2]])");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (Probe{5, "s", {1, 2}}));
  p = read_json_document<Probe>(R"([5, null])");  // the defaulted element may be missing
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (Probe{5, std::nullopt, {7}}));

  // b may be left out of an object but not out of an array, where elements are known only by
  // position. So one element is too few, while [5, null] above passes because only the defaulted c
  // is absent.
  EXPECT_EQ(error_of("[5]"),
            "invalid length 1, expected struct Probe with 3 elements at line 1 "
            "column 3");
  EXPECT_EQ(error_of("[]"),
            "invalid length 0, expected struct Probe with 3 elements at line 1 "
            "column 2");
  // Once all three fields are filled, a further element is reported where it starts, here the 9 at
  // column 15.
  EXPECT_EQ(error_of(R"([5, null, [], 9])"), "trailing characters at line 1 column 15");
  EXPECT_EQ(error_of(R"([5, null, [], )"), "EOF while parsing a value at line 1 column 14");
}

// The object is the first level, so depth - 1 brackets go inside it: nested(3) holds [[]]. depth
// must be at least 1, because a negative count would turn into a huge string length.
std::string nested(int depth) {
  return R"({"a":1,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(JsonReader, NestingLimit) {
  EXPECT_EQ(error_of(nested(128)), "ok");  // the record itself is the first level
  // The text before the brackets takes 11 bytes and the 128th bracket opens level 129, so the
  // column is 11 + 128 = 139. Below, the shorter start of 5 bytes gives 5 + 128 = 133.
  EXPECT_EQ(error_of(nested(129)), "recursion limit exceeded at line 1 column 139");
  // Deep input far beyond the limit is refused without deep recursion.
  EXPECT_EQ(error_of(R"({"x":)" + std::string(1'000'000, '[')),
            "recursion limit exceeded at line 1 column 133");
}

TEST(JsonReader, TrailingWhiteSpaceOnly) {
  EXPECT_EQ(error_of("{\"a\":1} \t\r\n \n"), "ok");
  EXPECT_EQ(error_of("{\"a\":1}\n\n  x"), "trailing characters at line 3 column 3");
  EXPECT_EQ(error_of("{\"a\":1}{\"a\":1}"), "trailing characters at line 1 column 8");
}

// Texts are unescaped (surrogate pairs joined, UTF-8 kept as it is) and numbers keep their
// JSON kind: integers within 64 bits exactly, everything else as the nearest double.
TEST(JsonReader, TokenValues) {
  struct TextCase {
    std::string_view input;
    std::string_view text;
  } texts[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\be\ff\ng\rh\ti")", "a\"b\\c/d\be\ff\ng\rh\ti"},
      {R"("\u0041\u00e9\u20AC\ud83d\ude00")", "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {R"("x\u002ey")", "x.y"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {"\"\xc3\xa9\xef\xbf\xbf\xf4\x8f\xbf\xbf\x7f\"", "\xc3\xa9\xef\xbf\xbf\xf4\x8f\xbf\xbf\x7f"},
      {R"("\\u0041")", "\\u0041"},
  };
  for (const TextCase& c : texts) {
    JsonReader r(c.input);
    const JsonToken& t = r.next();
    EXPECT_EQ(t.kind, JsonTokenKind::string) << c.input;
    EXPECT_EQ(t.text, c.text) << c.input;
    // end is the offset just past the token; with nothing after the closing quote it equals the
    // input's length.
    EXPECT_EQ(t.end, c.input.size()) << c.input;
  }

  // Only the member that belongs to the kind is filled; the other stays 0. The lowest 64-bit
  // integer, -9223372036854775808, is still an integer with number 2^63, while one lower becomes a
  // float. -0 keeps its negative kind.
  struct NumberCase {
    std::string_view input;
    JsonTokenKind kind;
    std::uint64_t number;
    double real;
  } numbers[] = {
      {"0", JsonTokenKind::unsigned_number, 0, 0},
      {"18446744073709551615", JsonTokenKind::unsigned_number, 18446744073709551615u, 0},
      {"-0", JsonTokenKind::negative_number, 0, 0},
      {"-9223372036854775808", JsonTokenKind::negative_number, std::uint64_t{1} << 63, 0},
      {"18446744073709551616", JsonTokenKind::float_number, 0, 18446744073709551616.0},
      {"-9223372036854775809", JsonTokenKind::float_number, 0, -9223372036854775809.0},
      {"-1.5e3", JsonTokenKind::float_number, 0, -1500},
      {"1E+2", JsonTokenKind::float_number, 0, 100},
      {"0.1", JsonTokenKind::float_number, 0, 0.1},
      {"4.9e-324", JsonTokenKind::float_number, 0, 4.9e-324},
      {"1e-999", JsonTokenKind::float_number, 0, 0},
      {"-1e-999", JsonTokenKind::float_number, 0, -0.0},
  };
  for (const NumberCase& c : numbers) {
    JsonReader r(c.input);
    const JsonToken t = r.next();
    EXPECT_EQ(t.kind, c.kind) << c.input;
    EXPECT_EQ(t.number, c.number) << c.input;
    EXPECT_EQ(t.real, c.real) << c.input;
    // 0.0 and -0.0 compare equal, so the sign is checked separately. It matters for -1e-999, which
    // is too small for a double and becomes -0.0 instead of an error.
    EXPECT_EQ(std::signbit(t.real), std::signbit(c.real)) << c.input;
    // The number must have used up the whole input, leaving only the end token.
    EXPECT_EQ(r.next().kind, JsonTokenKind::end) << c.input;
  }
}

// The JSON library is the oracle: the same documents accepted, the same tokens before the end
// or the error.
TEST(JsonReader, LexerAgreesWithLibrary) {
  // Broken inputs are as useful as valid ones, since both sides must also stop at the same place.
  // The last two need explicit lengths to keep their zero bytes.
  const std::string_view inputs[] = {
      "",
      "  ",
      "0",
      "-0",
      " \t\r\n[ ] ",
      "{}",
      R"({"a":1,"b":[true,false,null],"c":{}})",
      "{ \"a\" : -1 , \"b\" :\n[ 1 , 2 ] }\n",
      "18446744073709551615",
      "-9223372036854775808",
      "[0,-1,10,9223372036854775807,9223372036854775808]",
      "\xEF\xBB\xBF{}",
      R"(["a\"b", "\u0041", "\ud83d\ude00", "\ud800", "\udc00x", "\ud800\u0041"])",
      "[\"\xc3\xa9\", \"\xc3\", \"\xe0\x80\x80\", \"\xed\xa0\x80\", \"\xf4\x90\x80\x80\"]",
      "[\"a\tb\"]",
      "[1.5, 1e3, 1E3, -1.0, 1e999, 1e-999, 01, -01, -, -x, 1., 1e, 1e+]",
      "[18446744073709551616, -9223372036854775809, 100000000000000000000]",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\"1}",
      "{1:2}",
      "[1 2]",
      "[}",
      "{]",
      "tru",
      "truex",
      "[1]x",
      "1 2",
      "[1]\f",
      "\v1",
      std::string_view("[1]\0", 4),
      std::string_view("[\"\0\"]", 5),
  };
  for (std::string_view input : inputs)
    EXPECT_EQ(describe(reader_reading(input)), describe(library_reading(input))) << input;
  // Depth 128 is the last one accepted and 129 the first refused; both sides have to agree exactly
  // at this edge.
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(reader_reading(deepest).accepted);
  EXPECT_EQ(reader_reading(deepest), library_reading(deepest));
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_FALSE(reader_reading(too_deep).accepted);
  EXPECT_EQ(reader_reading(too_deep), library_reading(too_deep));

  // Edits of a document with escapes and UTF-8.
  const std::string document =
      R"({"a": 17, "b": "t\u00e9\n\ud83d\ude00", "x": [true, false, null, -12, {"k": []}],
    "c": [0, 1.5e3, 18446744073709551615, -9223372036854775808], "d": "é"})";
  // Edits are only useful on a document that is accepted. From a broken one, nearly all rounds
  // would stop at the same early error.
  ASSERT_TRUE(reader_reading(document).accepted);
  std::mt19937_64 rng(777);
  // Characters with a meaning in JSON, a control character, the two bytes of é on their own and a
  // byte that never occurs in UTF-8, so a single edit is likely to touch a grammar or encoding
  // rule.
  const std::string alphabet = "{}[]:,\" \n0123456789-+.eEtrufalsn\\u\x01\xc3\xa9\xff";
  for (int round = 0; round < 5000; ++round) {
    std::string input = document;
    for (int edits = 1 + static_cast<int>(rng() % 2); edits > 0; --edits) {
      // The position may equal the length: an insertion then appends, while an erasure is skipped,
      // so some rounds change less than planned.
      std::size_t at = rng() % (input.size() + 1);
      if (rng() % 2)
        input.insert(at, 1, alphabet[rng() % alphabet.size()]);
      else if (at < input.size())
        input.erase(at, 1);
    }
    // Stops at the first disagreement, so one cause does not fill the log for the remaining
    // rounds.
    ASSERT_EQ(describe(reader_reading(input)), describe(library_reading(input))) << input;
  }
}

// "... at line {n} column {n}".
bool ends_with_position(std::string_view text) {
  // Works backwards from the end of text: it takes off the digits and the words in front of them,
  // and leaves the shortened text for the next call. On failure text stays as it was.
  auto number_before = [&](std::string_view tail) {
    std::size_t end = text.size();
    std::size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    // Needs at least one digit. The size check comes before the substr, as start - tail.size()
    // would wrap around if text were shorter than the tail.
    if (start == end || start < tail.size() ||
        text.substr(start - tail.size(), tail.size()) != tail)
      return false;
    text = text.substr(0, start - tail.size());
    return true;
  };
  return number_before(" column ") && number_before(" at line ") && !text.empty();
}

// Every input gives a value or an error text with its position; never a crash.
TEST(JsonReader, ArbitraryBytes) {
  const std::string valid =
      R"({"a": 17, "b": "t\u00e9\n", "x": [true, false, null, -1.5e3, {"k": []}],
    "c": [0, 18446744073709551615]})";
  ASSERT_EQ(error_of(valid), "ok");
  std::mt19937_64 rng(12345);
  const std::string alphabet = "{}[]:,\"\\ \n0123456789-+.eEtrufalsn\x01\xff\xc3\xa9";
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    // Even rounds damage a valid document with one to four edits, which reaches errors deep inside
    // a record. Odd rounds build up to 39 bytes from nothing, each drawn from the alphabet or from
    // all byte values.
    if (round % 2 == 0) {
      input = valid;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        std::size_t at = rng() % (input.size() + 1);
        switch (rng() % 3) {
          case 0:
            input.insert(at, 1, alphabet[rng() % alphabet.size()]);
            break;
          case 1:
            if (at < input.size()) input.erase(at, 1);
            break;
          default:
            // Here any byte value can appear, not just those in alphabet.
            if (at < input.size()) input[at] = static_cast<char>(rng());
        }
      }
      // About one damaged document in five is cut at a random point, to reach the errors for input
      // that ends too early. The full length is also possible and cuts nothing.
      if (rng() % 5 == 0) input.resize(rng() % (input.size() + 1));
    } else {
      std::size_t length = rng() % 40;
      for (std::size_t i = 0; i < length; ++i)
        input.push_back(rng() % 2 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng()));
    }
    std::string result = error_of(input);
    // Both outcomes are allowed, because an edit can leave the document valid; only a refusal is
    // checked further.
    if (result != "ok") {
      EXPECT_TRUE(ends_with_position(result)) << result;
    }
  }
}

}  // namespace
}  // namespace kelvaro::test
