#include "base/utf8.h"

#include <fmt/format.h>

namespace kelvaro {

namespace {

// The code point of a well-formed character of `length` bytes at the start of `bytes`.
char32_t decode(std::string_view bytes, std::size_t length) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (length == 1) return lead;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    value = value << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  return value;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Length of the white-space character at the start of the text (0 when there is none).
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const Utf8Sequence c = utf8_sequence(text);
  return c.length != 0 && is_unicode_space(decode(text, c.length)) ? c.length : 0;
}

// Length of the white-space character at the end of the text (0 when there is none).
std::size_t trailing_space(std::string_view text) {
  std::size_t start = text.size();
  for (int n = 0; n < 4 && start > 0; ++n) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  const std::size_t length = leading_space(text.substr(start));
  return length == text.size() - start ? length : 0;
}

// Rebuilds the text one UTF-8 character (or ill-formed part) at a time: `piece` appends what
// the front of `rest` becomes and gives how many bytes of it it took.
template <class Piece>
std::string rebuild(std::string_view bytes, Piece piece) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::string_view rest = bytes.substr(i);
    i += piece(out, rest, utf8_sequence(rest));
  }
  return out;
}

}  // namespace

Utf8Sequence utf8_sequence(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, 1};
  // The range of the second byte excludes overlong forms (E0, F0), surrogates (ED) and values
  // past U+10FFFF (F4); every further byte is 80..BF.
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= bytes.size()) return {0, i};
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < low || b > high) return {0, i};
    low = 0x80;
    high = 0xBF;
  }
  return {need, need};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence c = utf8_sequence(bytes.substr(i));
    if (c.length == 0) return false;
    i += c.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  return rebuild(bytes, [](std::string& out, std::string_view rest, Utf8Sequence c) {
    if (c.length == 0) {
      out += "\xEF\xBF\xBD";
      return c.prefix == 0 ? std::size_t{1} : c.prefix;
    }
    out.append(rest.substr(0, c.length));
    return c.length;
  });
}

std::string_view trim_whitespace(std::string_view text) {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

bool is_control_char(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

namespace {

// Characters that end a line for some readers (U+2028, U+2029) or reorder the text shown
// around them (the directional marks, embeddings, overrides and isolates): written raw, a
// name could forge a line of the log or disguise one.
bool is_layout_char(char32_t c) {
  return c == 0x2028 || c == 0x2029 || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool has_control_chars(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x20 || b == 0x7f) return true;
    // C1 characters are U+0080 to U+009F: C2 80 to C2 9F.
    if (b == 0xc2 && i + 1 < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::string escape_control_chars(std::string_view bytes, Backslashes backslashes) {
  return rebuild(bytes, [backslashes](std::string& out, std::string_view rest, Utf8Sequence c) {
    if (c.length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(rest[0]));
      return std::size_t{1};
    }
    const char32_t value = decode(rest, c.length);
    if (value == '\\' && backslashes == Backslashes::doubled) {
      out += "\\\\";
    } else if (!is_control_char(value) && !is_layout_char(value)) {
      out.append(rest.substr(0, c.length));
    } else if (value == '\n') {
      out += "\\n";
    } else if (value == '\r') {
      out += "\\r";
    } else if (value == '\t') {
      out += "\\t";
    } else if (value == 0) {
      out += "\\0";
    } else if (value < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(value));
    } else {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(value));
    }
    return c.length;
  });
}

std::string_view trim_leading_whitespace(std::string_view text) {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  return text;
}

}  // namespace kelvaro
