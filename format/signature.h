#pragma once

// Ed25519 verification of detached signatures against the trusted keys.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro {

// True when some key verifies the detached Ed25519 signature of the document's exact bytes.
// Keys are tried in order; one that is not exactly 64 hexadecimal digits, or is no curve
// point, is skipped. The signature text is standard Base64 of the 64 bytes R ‖ S with "="
// padding, white space allowed only before and after it. The check is plain RFC 8032
// without cofactor: S must be canonical, small-order keys and R are not refused.
bool verify_signature(const std::vector<std::string>& keys, std::span<const std::uint8_t> document,
                      std::string_view signature_text);
bool verify_signature(const std::vector<std::string>& keys, std::string_view document,
                      std::string_view signature_text);

}  // namespace kelvaro
