#pragma once

// Strict standard Base64.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), strictly: the length is a multiple of
// four, "=" padding is required and only at the end, the unused low bits of the last symbol
// are zero, and nothing else (no white space, no line breaks) is allowed. None when the text
// is not such an encoding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Standard Base64 with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace kelvaro
