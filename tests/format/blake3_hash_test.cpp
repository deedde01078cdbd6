/*
 * Checks BLAKE3 hashing and the hex helpers. Pseudo-random bytes are hashed in one call, in uneven
 * pieces and again after a reset, and all results must equal what the b3sum command prints, so
 * that command has to be on the PATH.
 */
#include "format/blake3_hash.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::test {
namespace {

// The start value is fixed, so a failing size can be repeated with the same bytes. Bits 16 to 23
// are used because the lowest bits of such a generator repeat after short periods.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// Hash of the bytes as the independent b3sum tool computes it.
std::string b3sum_hex(const std::vector<std::uint8_t>& bytes) {
  const TempDir dir;
  const auto path = dir / "bytes.bin";
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const std::string command = "b3sum --no-names '" + path.string() + "'";
  // If the command cannot run, the result is an empty string, which never equals the 64 characters
  // the caller compares it with, so a missing tool shows up as a failure.
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[128];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Blake3Hash, EmptyInputHasTheKnownDigest) {
  EXPECT_EQ(blake3_hex(std::string_view{}),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3Hash, MatchesB3sumWholeAndInPieces) {
  // Sizes around the 1 KiB chunk and 64-byte block edges, and one large enough for the
  // wide SIMD kernels.
  for (std::size_t size : {1u, 63u, 64u, 1023u, 1024u, 1025u, 65543u, (1u << 20) + 3}) {
    SCOPED_TRACE(size);
    const auto bytes = pattern(size);
    const std::string whole = blake3_hex(bytes);
    ASSERT_EQ(whole.size(), 64u);
    EXPECT_EQ(whole, b3sum_hex(bytes));

    Blake3Hasher hasher;
    std::size_t offset = 0;
    // Pieces grow as 1, 4, 13, 40, 121 and so on, so updates begin and end off the block edges;
    // min cuts the last one to what remains.
    for (std::size_t piece = 1; offset < size; piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, size - offset);
      hasher.update(std::span(bytes).subspan(offset, n));
      offset += n;
    }
    EXPECT_EQ(hasher.hex(), whole);
    // Reading hex first must not disturb the state that digest reads.
    EXPECT_EQ(to_hex(hasher.digest()), whole);
    hasher.reset();
    EXPECT_EQ(hasher.update(bytes).hex(), whole);
  }
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa5ff");
  EXPECT_EQ(from_hex("000fA5Ff"), bytes);
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  for (const char* bad : {"0", "0g", "0 ", "+1", "abc"}) {
    EXPECT_FALSE(from_hex(bad).has_value()) << bad;
  }
  EXPECT_TRUE(is_hex("09afAF"));
  EXPECT_FALSE(is_hex("09afAFg"));
}

}  // namespace
}  // namespace kelvaro::test
