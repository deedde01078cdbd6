#pragma once

// BLAKE3 hashing and hexadecimal text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <blake3.h>

namespace kelvaro {

// A BLAKE3 digest: 32 bytes, shown as 64 lowercase hexadecimal digits.
using Blake3Digest = std::array<std::uint8_t, BLAKE3_OUT_LEN>;

// Incremental BLAKE3 hasher (default, unkeyed mode). Feed it in pieces of any size;
// large pieces let the SIMD kernels work on many blocks at once.
class Blake3Hasher {
 public:
  Blake3Hasher() { blake3_hasher_init(&state_); }

  Blake3Hasher& update(const void* data, std::size_t size) {
    blake3_hasher_update(&state_, data, size);
    return *this;
  }
  Blake3Hasher& update(std::span<const std::uint8_t> bytes) {
    return update(bytes.data(), bytes.size());
  }
  Blake3Hasher& update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }

  // The digest of everything fed so far; the hasher may keep being fed afterwards.
  Blake3Digest digest() const;
  // digest() as 64 lowercase hexadecimal digits.
  std::string hex() const;

  void reset() { blake3_hasher_reset(&state_); }

 private:
  blake3_hasher state_;
};

// The BLAKE3 hash of the bytes as 64 lowercase hexadecimal digits.
std::string blake3_hex(std::span<const std::uint8_t> bytes);
std::string blake3_hex(std::string_view bytes);

// Lowercase hexadecimal text of the bytes, two digits per byte, high digit first.
std::string to_hex(std::span<const std::uint8_t> bytes);

// True when the text is made only of 0-9, a-f, A-F (an empty text is hexadecimal).
bool is_hex(std::string_view text);

// The bytes of an even-length hexadecimal text (either case), or none when the text has an
// odd length or a character that is no hexadecimal digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace kelvaro
