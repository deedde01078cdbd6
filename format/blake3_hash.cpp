/*
 * Hashes bytes with BLAKE3 and converts bytes to and from hexadecimal text. The one-shot functions
 * feed a temporary hasher, whose digest goes through to_hex; is_hex and from_hex both judge digits
 * with hex_value.
 */
#include "format/blake3_hash.h"

namespace kelvaro {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lies outside 0 to 15, so callers need only test the sign.
  return -1;
}

}  // namespace

Blake3Digest Blake3Hasher::digest() const {
  Blake3Digest out;
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

std::string Blake3Hasher::hex() const {
  return to_hex(digest());
}

std::string blake3_hex(std::span<const std::uint8_t> bytes) {
  return Blake3Hasher().update(bytes).hex();
}

std::string blake3_hex(std::string_view bytes) {
  return Blake3Hasher().update(bytes).hex();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High four bits first: 0x3c gives '3', then 'c'.
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  return out;
}

bool is_hex(std::string_view text) {
  for (char c : text) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    // Checked before combining, since -1 would spoil the byte; "4f" gives 4 << 4 | 15 = 79.
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

}  // namespace kelvaro
