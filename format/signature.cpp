#include "format/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>

#include "base/utf8.h"
#include "format/base64.h"
#include "format/blake3_hash.h"

namespace kelvaro {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

// The order of the base point, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// S (the last 32 bytes, little-endian) below the group order. Checked here as well so that
// the rule does not depend on the library's version.
bool scalar_is_canonical(std::span<const std::uint8_t> s) {
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  return false;  // equal to the order
}

bool verify_with_key(std::string_view key_text, std::span<const std::uint8_t> document,
                     const std::vector<std::uint8_t>& signature) {
  if (key_text.size() != 2 * kKeySize) return false;
  const auto key = from_hex(key_text);
  if (!key) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), document.data(),
                          document.size()) == 1;
}

}  // namespace

bool verify_signature(const std::vector<std::string>& keys, std::span<const std::uint8_t> document,
                      std::string_view signature_text) {
  const auto signature = base64_decode(trim_whitespace(signature_text));
  bool verified = false;
  if (signature && signature->size() == kSignatureSize &&
      scalar_is_canonical(std::span(*signature).subspan(32))) {
    for (const std::string& key : keys) {
      if (verify_with_key(key, document, *signature)) {
        verified = true;
        break;
      }
    }
  }
  // A refused key or signature leaves entries in this thread's OpenSSL error queue, where
  // they would be mistaken for the cause of the next TLS failure on the thread.
  ERR_clear_error();
  return verified;
}

bool verify_signature(const std::vector<std::string>& keys, std::string_view document,
                      std::string_view signature_text) {
  return verify_signature(
      keys, std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()),
      signature_text);
}

}  // namespace kelvaro
