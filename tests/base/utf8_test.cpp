/*
 * Checks how byte strings that may not be UTF-8 are validated, measured, repaired, trimmed and
 * escaped for display. The same ill-formed shapes, such as a surrogate or a cut-short character,
 * come back in several tests, which holds the functions to one notion of well-formed text.
 * Expected results are compared byte for byte.
 */
#include "base/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace kelvaro::test {
namespace {

TEST(Utf8Test, AcceptsWellFormedAndRefusesTheRest) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain /path"));
  EXPECT_TRUE(is_valid_utf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"));  // Привет
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));                                  // U+1F600
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("ab\xd0"));            // cut short
}

// For a whole character both numbers are its byte count. Otherwise length is 0 and prefix counts
// the leading bytes that could still have begun a character: in f0 9f 98 followed by "a", three
// fit before the "a" breaks the sequence.
TEST(Utf8Test, SequenceGivesTheLengthOrTheWellFormedPrefix) {
  const struct {
    std::string bytes;
    std::size_t length;
    std::size_t prefix;
  } cases[] = {
      {"a", 1, 1},
      {"\xd0\x9f", 2, 2},
      {"\xf0\x9f\x98\x80x", 4, 4},
      {"\xff", 0, 0},
      {"\x80", 0, 0},
      {"\xe0\x80\x80", 0, 1},  // overlong: the second byte is out of range
      {"\xe2\x82", 0, 2},      // cut short after two fitting bytes
      {"\xf0\x9f\x98"
       "a",
       0, 3},
  };
  for (const auto& c : cases) {
    const Utf8Sequence got = utf8_sequence(c.bytes);
    EXPECT_EQ(got.length, c.length) << c.bytes;
    EXPECT_EQ(got.prefix, c.prefix) << c.bytes;
  }
}

TEST(Utf8Test, LossyReplacesEachMaximalIllFormedPart) {
  // A hex escape swallows every hex digit after it, so literals are split where an "a" or "b"
  // follows one.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xd0\x9f\xd1\x80", "\xd0\x9f\xd1\x80"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // one replacement for a cut-short character
      {"\xe2\x82"
       "a",
       "\xef\xbf\xbd"
       "a"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate: three parts
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"/x\xff", "/x\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

// Spaces are matched as whole characters, three bytes for U+3000 and two for U+00A0, and the space
// inside "a b" stays.
TEST(Utf8Test, TrimRemovesUnicodeSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_whitespace(" \t\na b\r\n"), "a b");
  EXPECT_EQ(trim_whitespace("\xe3\x80\x80x\xc2\xa0"), "x");  // U+3000, U+00A0
  EXPECT_EQ(trim_whitespace("\xc3\xa9"), "\xc3\xa9");        // a letter stays
  EXPECT_EQ(trim_whitespace("  "), "");
  EXPECT_EQ(trim_whitespace(""), "");
}

TEST(Utf8Test, EscapesControlCharactersAndBytesThatAreNotText) {
  const struct {
    // The row with a NUL passes its length, 8, because a string built from the bare literal would
    // end at "cut".
    std::string bytes;
    std::string escaped;
    // Narrower than what gets escaped: stray bytes such as ff are escaped yet are no control
    // characters, so that row expects false.
    bool control;
  } cases[] = {
      {"plain text, Привет", "plain text, Привет", false},
      {"line\nforged | ERROR | x", "line\\nforged | ERROR | x", true},
      {std::string("cut\0here", 8), "cut\\0here", true},
      {"\r\t\x1b[31m\x7f", "\\r\\t\\x1b[31m\\x7f", true},
      {"c1 \xc2\x85 \xc2\x9b", "c1 \\u0085 \\u009b", true},
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0", false},
      {"bad \xff\xc2", "bad \\xff\\xc2", false},
      {"back\\slash", "back\\slash", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_control_chars(c.bytes), c.escaped) << c.escaped;
    EXPECT_EQ(has_control_chars(c.bytes), c.control) << c.escaped;
  }
}

// Characters that end a line for some readers or reorder a line on screen are escaped as the
// C1 ones are (they are no control characters of a manifest's path, which refuses only those).
TEST(Utf8Test, EscapesLineSeparatorsAndDirectionalControls) {
  // The last row holds the neighbours just outside the escaped ranges, U+2028 to U+202E and U+2066
  // to U+2069, which must pass unchanged.
  const struct {
    std::string bytes;
    std::string escaped;
  } cases[] = {
      {"a\u2028x | ERROR | forged", "a\\u2028x | ERROR | forged"},
      {"p\u2029q", "p\\u2029q"},
      {"\u200e\u200f", "\\u200e\\u200f"},
      {"\u202a\u202b\u202c\u202d\u202e", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"next to them \u2027 \u202f \u2065 \u206a", "next to them \u2027 \u202f \u2065 \u206a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_control_chars(c.bytes), c.escaped) << c.escaped;
    EXPECT_FALSE(has_control_chars(c.bytes)) << c.escaped;
  }
}

// With doubling, a backslash and "n" in the input become two backslashes and "n", while a real
// newline gets a single backslash; when backslashes are kept, both read the same.
TEST(Utf8Test, EscapingCanDoubleBackslashes) {
  EXPECT_EQ(escape_control_chars("a\\n\n\\", Backslashes::doubled), "a\\\\n\\n\\\\");
  EXPECT_EQ(escape_control_chars("a\\n\n\\", Backslashes::kept), "a\\n\\n\\");
}

}  // namespace
}  // namespace kelvaro::test
