#pragma once

// UTF-8 on one decoder: checking, lossy repair and Unicode trimming.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvaro {

// How the bytes at the start of a text read as one UTF-8 character.
struct Utf8Sequence {
  std::size_t length = 0;  // bytes of the well-formed character there; 0 when there is none
  // The bytes that fit a well-formed character: the first byte that does not (or the end of
  // the text) is at this offset. Equal to `length` for a well-formed character, 0 when the
  // first byte cannot begin one.
  std::size_t prefix = 0;
};

// The character at the start of `bytes`, which must not be empty. Overlong forms, UTF-16
// surrogates and values past U+10FFFF are not well-formed.
Utf8Sequence utf8_sequence(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every maximal ill-formed part replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without the Unicode white space (as UTF-8) at both ends.
std::string_view trim_whitespace(std::string_view text);
// The text without the Unicode white space at its start.
std::string_view trim_leading_whitespace(std::string_view text);

// Whether the character is a control character: C0 (U+0000 to U+001F), DEL or C1 (U+0080 to
// U+009F).
bool is_control_char(char32_t c);

// Whether the text holds a control character (as one byte, or as a UTF-8 encoded C1 one).
bool has_control_chars(std::string_view bytes);

// What a backslash of the text becomes when it is escaped: itself, or "\\", which makes the
// escaped text read back to one text only.
enum class Backslashes { kept, doubled };

// The text safe to print on one line: control characters written as \n, \r, \t, \0,
// \x1b or \u0085, the line and paragraph separators and the bidirectional controls as
// \u2028 or \u202e, and bytes that are not UTF-8 as \xff; everything else unchanged but for
// the backslashes as asked.
std::string escape_control_chars(std::string_view bytes,
                                 Backslashes backslashes = Backslashes::kept);

}  // namespace kelvaro
