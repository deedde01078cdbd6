/*
 * Checks which signature texts, documents and key lists verify_signature() accepts. Signer makes a
 * fresh Ed25519 pair, signs a document and gives its public key as hex; the test encodes the
 * signature in Base64 and passes all three to the verifier. Variants are derived from one good
 * signature or key, so each case differs from an accepted input in a known way.
 */
#include "format/signature.h"

#include <openssl/evp.h>

#include <memory>

#include <gtest/gtest.h>

#include "format/base64.h"
#include "format/blake3_hash.h"
#include "tests/support/files.h"

namespace kelvaro::test {
namespace {

// A key pair made by OpenSSL for the test; signs with the library's own signer.
class Signer {
 public:
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // Must start as null, which tells EVP_PKEY_keygen() to allocate the key. key_ then owns it and
    // frees it through Free.
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
  }
  std::string public_hex() const {
    // A raw Ed25519 public key is 32 bytes, so the hex text has 64 digits.
    std::uint8_t raw[32];
    std::size_t size = sizeof raw;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), raw, &size), 1);
    return to_hex(std::span(raw, size));
  }
  std::vector<std::uint8_t> sign(std::string_view document) const {
    std::vector<std::uint8_t> sig(64);
    std::size_t size = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes the message itself, so no digest is named here, and the document is signed in
    // one call instead of in pieces.
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(
        EVP_DigestSign(ctx, sig.data(), &size,
                       reinterpret_cast<const std::uint8_t*>(document.data()), document.size()),
        1);
    EVP_MD_CTX_free(ctx);
    return sig;
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
};

// S + L, with S little-endian in the last 32 bytes: the same point, a non-canonical scalar.
std::vector<std::uint8_t> add_group_order(std::vector<std::uint8_t> sig) {
  const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // The sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1. For example, 0x20 + 0xed =
    // 0x10d stores 0x0d and carries 1. Nothing is left over after the last byte, because S is
    // below L and twice L still fits in 32 bytes.
    const unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return sig;
}

const std::string kDocument = R"({"channel":"stable","latest":{"build":42}})";

TEST(VerifySignature, SignatureTextRules) {
  const Signer signer;
  const std::vector<std::string> keys{signer.public_hex()};
  const auto sig = signer.sign(kDocument);
  const std::string text = base64_encode(sig);
  ASSERT_TRUE(text.ends_with("=="));
  // 64 bytes end in one byte plus "==": the last symbol carries 4 unused bits, all zero.
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string unused_bits = text;
  char& last = unused_bits[unused_bits.size() - 3];
  // The symbol before "==" has an index that is a multiple of 16, so setting the lowest bit always
  // changes it, such as Q (16) to R (17). The data bits stay the same: a decoder that ignored the
  // unused bits would return the same 64 bytes.
  last = alphabet[alphabet.find(last) | 1];
  const std::vector<std::uint8_t> short_sig(sig.begin(), sig.begin() + 63);
  auto long_sig = sig;
  long_sig.push_back(0);

  struct Case {
    const char* name;
    std::string text;
    bool verified;
  };
  // White space is trimmed at both ends, including the no-break space written as the bytes C2 A0,
  // but not inside the text. The Base64 must be in its one canonical form and decode to exactly 64
  // bytes.
  const std::vector<Case> cases{
      {"as written", text, true},
      {"final newline", text + "\n", true},
      {"white space around", " \t\r\n" + text + "\r\n \xc2\xa0", true},
      {"padding missing", text.substr(0, text.size() - 2), false},
      {"unused bits set", unused_bits, false},
      {"white space inside", text.substr(0, 10) + " " + text.substr(10), false},
      {"S plus the group order", base64_encode(add_group_order(sig)), false},
      {"63 bytes", base64_encode(short_sig), false},
      {"65 bytes", base64_encode(long_sig), false},
      {"empty", "", false},
      {"raw bytes", std::string(sig.begin(), sig.end()), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_signature(keys, kDocument, c.text), c.verified) << c.name;
  }
}

TEST(VerifySignature, OnlyTheExactBytesVerify) {
  const Signer signer;
  const std::vector<std::string> keys{signer.public_hex()};
  const std::string text = base64_encode(signer.sign(kDocument));
  std::string flipped = kDocument;
  // Flips one bit, turning the first "n" of "channel" into "o".
  flipped[5] ^= 1;
  EXPECT_TRUE(verify_signature(keys, kDocument, text));
  EXPECT_FALSE(verify_signature(keys, flipped, text));
  EXPECT_FALSE(verify_signature(keys, kDocument + "\n", text));
  EXPECT_FALSE(verify_signature(keys, std::string_view{}, text));
  const std::vector<std::uint8_t> as_bytes(kDocument.begin(), kDocument.end());
  EXPECT_TRUE(verify_signature(keys, as_bytes, text));
}

TEST(VerifySignature, KeysAreTriedInOrderAndBadOnesSkipped) {
  const Signer right, wrong;
  const std::string text = base64_encode(right.sign(kDocument));
  const std::string key = right.public_hex();
  // Key digits are accepted in either case.
  std::string upper = key;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool verified;
  };
  // A key of the wrong length or form is passed over without ending the search, so a right key
  // after it still counts. An empty list verifies nothing.
  const std::vector<Case> cases{
      {"malformed, wrong, right", {"not a key", wrong.public_hex(), key}, true},
      {"63 and 65 digits, right", {key.substr(1), key + "0", key}, true},
      {"right first", {key, "anything"}, true},
      {"upper case", {upper}, true},
      {"surrounding space is not trimmed", {" " + key}, false},
      {"wrong only", {wrong.public_hex()}, false},
      {"no keys", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_signature(c.keys, kDocument, text), c.verified) << c.name;
  }
}

TEST(VerifySignature, SmallOrderKeyIsNotRefused) {
  // The identity point as key and as R with S = 0: [0]B - [k]A is the identity for every
  // document, so the plain check without cofactor accepts it.
  std::vector<std::uint8_t> identity(32, 0);
  // A point is stored as its y coordinate, lowest byte first. The identity has y = 1 and x = 0,
  // hence a 1 followed by 31 zero bytes.
  identity[0] = 1;
  std::vector<std::uint8_t> sig = identity;
  // The 32 zero bytes added after R are S = 0.
  sig.resize(64, 0);
  const std::vector<std::string> keys{to_hex(identity)};
  EXPECT_TRUE(verify_signature(keys, kDocument, base64_encode(sig)));
  EXPECT_TRUE(verify_signature(keys, "any other document", base64_encode(sig)));
}

}  // namespace
}  // namespace kelvaro::test
