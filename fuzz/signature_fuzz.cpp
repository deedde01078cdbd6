// Signature texts and the trusted-keys text. The input is split at its first NUL into a
// document and a text that is tried as a signature, as a Base64 text, as a key and as a
// trusted-keys file; a real signature of the document, wrapped in white space picked by the
// input, must verify, and must stop verifying once the document changes.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "format/base64.h"
#include "format/blake3_hash.h"
#include "format/signature.h"
#include "format/trust.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kelvaro;
using fuzz::check;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A fixed signing key (seed of 32 bytes 7), made once.
struct Signer {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::string public_hex;

  Signer() {
    const std::vector<std::uint8_t> seed(32, 7);
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    check(key != nullptr, "signing key");
    std::uint8_t pub[32];
    std::size_t pub_len = sizeof pub;
    check(EVP_PKEY_get_raw_public_key(key.get(), pub, &pub_len) == 1, "public key");
    public_hex = to_hex(std::span<const std::uint8_t>(pub, pub_len));
  }

  std::string sign_base64(std::string_view document) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::uint8_t sig[64];
    std::size_t sig_len = sizeof sig;
    check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestSign(ctx.get(), sig, &sig_len,
                             reinterpret_cast<const unsigned char*>(document.data()),
                             document.size()) == 1,
          "signing");
    return base64_encode(std::span<const std::uint8_t>(sig, sig_len));
  }
};

const Signer& signer() {
  static const Signer s;
  return s;
}

// White space the signature text may carry around it, picked by a byte.
std::string_view space(std::uint8_t pick) {
  static constexpr std::string_view kSpaces[] = {
      "", " ", "\n", "\r\n", "\t", "\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80", "\f\v"};
  return kSpaces[pick % std::size(kSpaces)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view document = input.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  const Signer& s = signer();

  // Strict Base64 has one encoding per byte string.
  if (const auto decoded = base64_decode(text)) {
    check(base64_encode(*decoded) == text, "decoded Base64 encodes back to the same text");
  }
  const auto raw = std::span<const std::uint8_t>(data, size);
  check(base64_decode(base64_encode(raw)) == std::vector<std::uint8_t>(raw.begin(), raw.end()),
        "encoded bytes decode back");

  const std::string_view trimmed = trim_whitespace(text);
  check(text.find(trimmed) != std::string_view::npos, "trimming keeps a piece of the text");

  // The text as a signature, with the real key and with keys made from the input.
  const std::vector<std::string> keys = {std::string(text), std::string(document.substr(0, 64)),
                                         s.public_hex};
  if (verify_signature(keys, document, text)) {
    const auto bytes = base64_decode(trimmed);
    check(bytes && bytes->size() == 64, "a verified signature is 64 bytes of Base64");
  }

  // A real signature in white space verifies; a changed document or a missing key does not.
  const std::uint8_t pick = size ? data[size - 1] : 0;
  const std::string signature =
      std::string(space(pick)) + s.sign_base64(document) + std::string(space(pick >> 4));
  check(verify_signature(keys, document, signature), "a real signature verifies");
  const bool signer_key = text.size() == 64 && from_hex(text) == from_hex(s.public_hex);
  check(verify_signature({std::string(text)}, document, signature) == signer_key,
        "only the signer's key verifies");
  std::string changed(document);
  changed.push_back('x');
  check(!verify_signature(keys, changed, signature), "a changed document fails");

  // The text as a trusted-keys file: every key found is 64 hex digits.
  std::string_view rest = input;
  while (const auto key = next_trusted_key_line(rest)) {
    check(key->size() == 64 && is_hex(*key), "trusted keys are 64 hex digits");
  }
  const auto trust = trust_config(std::nullopt, {}, input);
  if (trust) {
    for (const auto& key : trust->keys) check(key.size() == 64, "trusted keys are 64 digits");
  }
  return 0;
}
