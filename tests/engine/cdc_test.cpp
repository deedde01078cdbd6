/*
 * Checks that content-defined chunking cuts a byte stream at fixed, known places and passes on
 * reader and sink errors. Input goes through a reader callback into cdc_for_each, which hands
 * finished chunks to a sink; chunk_all collects them as Cut records and expect_cuts compares them
 * with a wanted list. Seeded streams make the inputs repeatable, so offsets, lengths and hashes
 * can be written down as constants. The gear table is checked on its own against its MD5
 * definition.
 */
#include "engine/cdc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "format/blake3_hash.h"
#include "tests/engine/engine_fixture.h"

namespace kelvaro::test {
namespace {

// The SplitMix64 stream of the published vectors, as bytes for the memory reader.
std::vector<std::uint8_t> splitmix(std::uint64_t seed, std::size_t length) {
  // The copy turns char into uint8_t; a negative char wraps modulo 256, so the bit pattern stays:
  // -1 becomes 255.
  const std::string bytes = random_bytes(seed, length);
  return {bytes.begin(), bytes.end()};
}

// What is kept of a chunk once the sink returns: its place and its hash, not its bytes.
struct Cut {
  std::uint64_t offset;
  std::size_t length;
  std::string blake3;  // empty: not checked
};

// Chunks `data` with reads of at most `read_size` bytes, checking that every chunk's bytes
// are the input's bytes at its offset.
std::vector<Cut> chunk_all(const std::vector<std::uint8_t>& data, std::size_t read_size) {
  auto inner = cdc_memory_reader(data);
  // Caps what one call may fill, so the chunker sees short reads. The min is needed because
  // span::first must not be asked for more than the buffer holds. The lambda holds references to
  // locals, which is fine as it is used only inside this function.
  CdcReader reader = [&](std::span<std::uint8_t> buffer) {
    return inner(buffer.first(std::min(buffer.size(), read_size)));
  };
  std::vector<Cut> cuts;
  auto status = cdc_for_each(reader, [&](const CdcChunk& chunk) -> Status {
    EXPECT_EQ(chunk.bytes.size(), chunk.length);
    EXPECT_TRUE(std::equal(chunk.bytes.begin(), chunk.bytes.end(), data.begin() + chunk.offset));
    cuts.push_back({chunk.offset, chunk.length, blake3_hex(chunk.bytes)});
    return {};
  });
  EXPECT_TRUE(status.has_value()) << status.error();
  return cuts;
}

// The size check comes first since the loop indexes got by want's positions. ASSERT_EQ returns
// from this helper only, so a caller goes on after a mismatch, and SCOPED_TRACE in the callers
// tells which run failed.
void expect_cuts(const std::vector<Cut>& got, const std::vector<Cut>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].offset, want[i].offset) << "chunk " << i;
    EXPECT_EQ(got[i].length, want[i].length) << "chunk " << i;
    if (!want[i].blake3.empty()) {
      EXPECT_EQ(got[i].blake3, want[i].blake3) << "chunk " << i;
    }
  }
}

// Each entry is the first 8 of MD5's 16 digest bytes, read big-endian, over 64 copies of the index
// byte. A digest starting 01 02 03 04 05 06 07 08 would give 0x0102030405060708. Changing an entry
// would move chunk boundaries, and with them the chunk hashes.
TEST(Cdc, GearTableIsMd5OfRepeatedBytes) {
  for (int i = 0; i < 256; ++i) {
    const std::vector<std::uint8_t> input(64, static_cast<std::uint8_t>(i));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, &size, EVP_md5(), nullptr), 1);
    std::uint64_t value = 0;
    for (int b = 0; b < 8; ++b) value = (value << 8) | digest[b];
    EXPECT_EQ(cdc_gear[i], value) << "GEAR[" << i << "]";
  }
}

TEST(Cdc, RandomStreamMatchesPublishedBoundaries) {
  const auto data = splitmix(1, 25'165'824);
  // Checks the generator before the chunker: if the stream itself differs, the cuts below would
  // fail for a reason that has nothing to do with chunking.
  ASSERT_EQ(blake3_hex(data), "4ad0e37768376aedb9c31ea850b788b263f9c4ea134c59b78e280605c68dda87");
  // The cuts leave no gap and cover the whole input: 278755 + 827435 = 1106190 is the third
  // offset, and the last chunk ends at 25048471 + 117353 = 25165824. That last one is below the
  // 262144 minimum because the input ends there.
  const std::vector<Cut> want = {
      {0, 278755, "30785df56752ad0e18b87ecf002e654193ad294a80fdc44e62289a7be3e38dd6"},
      {278755, 827435, "dc5fe9531139d069f7277e1713224c4e3bdf516e264fc18ec00c7cb3dffc7bb1"},
      {1106190, 1633517, "4aebfe9fd2682a83d6f73ea822b760f5f223ac036de0844443c8afe534346fb0"},
      {2739707, 1252205, "5c5fc229ea228bacd4eac404875795d7b080af7fc2df350232059b6c2a88a845"},
      {3991912, 593103, "31cb34426d0d6996b70d2fb3be65013ebac45942cd83953c6c559dd0c0f82bf1"},
      {4585015, 2103531, "567a753f2c0f420f29876985b26ee8fc206ad662748d768d160f44456aec790f"},
      {6688546, 805973, "4b0f12f692699c15d969afc7c70a93b13f5965aa1b9757dfc706eed5869dc06a"},
      {7494519, 1202200, "b4c9a73866a2b9e76f644661c317737326e451a718e934c87c9ae1dcebfa8e40"},
      {8696719, 1619404, "b532b99f71fcfddb7ae8c107d402b20e35dae5ab6666aacaeb5e07dac9590992"},
      {10316123, 1993092, "3771e04f101fb0175ac13992c955bdda6b0de84179b09039800d678b44f09899"},
      {12309215, 1534877, "09ada589e285f3cfb878a034689ee9904bdfdba4fa453073fa27fa55dc9b6c3c"},
      {13844092, 1163367, "7d6a5d98de3735057f38879c7e47628d0ab5067cb8253a62e84507aaceb345d4"},
      {15007459, 1263286, "459a2af4015f234ca74fe8bf607cebae7b5529506b63da3aa3a8609f227c9e5c"},
      {16270745, 2046928, "e2a8adda5a664692fa8661121035b8cdab205877f3a604c10045ba14678aef2d"},
      {18317673, 1814353, "b7ea463be88dd233523166f56e0e240fba48f657f0a783f800a31d5bad3d0822"},
      {20132026, 649753, "48ac0f55fbfcc83bf0efc539790468eb7ac8033d6a3a446ab14c5056bb716cd3"},
      {20781779, 1522458, "eae64e97cb53b0da0c164eb9cf285d78a8868d0a716ef4f8dc04ff9d42ce297f"},
      {22304237, 341290, "d2b26b074f89da6a68f6574d746929ac05e91e39d5a6ea3fa81db1d85cbe3a6b"},
      {22645527, 1244196, "deb034094d855712db271c14f8c2b6f53af1204fa07ea4a5fcf2721e7d528d16"},
      {23889723, 1158748, "d51c197a3ba4d35ad75cf111d7739a91292fdd6264695ab97f23d5cf89d9c6e0"},
      {25048471, 117353, "239e1031b7fe293f9b2ff21eaff7a997bb83081af7452bc42e4747f7129f4ffa"},
  };
  // Whole reads, and short uneven reads: the boundaries must not depend on how input arrives.
  for (std::size_t read_size : {std::size_t{1} << 30, std::size_t{65'537}}) {
    // The first size is larger than the input, so the cap has no effect. The second is 64 KiB plus
    // one, so read ends drift against power-of-two buffer sizes.
    SCOPED_TRACE(read_size);
    expect_cuts(chunk_all(data, read_size), want);
  }
}

TEST(Cdc, SmallAndUniformInputs) {
  const std::string zero4m = "04e52cd2da6a0e1f338b0078369130d96585c1de65057da5dd1283b12fb853e1";
  const std::string zero2m = "8ac83f8ce09d064b023ab3c15880b02f2686cd1817fd25915b8153316ee059f8";
  // Zeros give no content cut, so chunks run to the 4194304 limit: 10485760 bytes make two full
  // chunks and 2097152 left over. Input up to the minimum, and here even one byte past it, stays a
  // single chunk. Empty input yields no chunk at all, not one of length zero.
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    std::vector<Cut> want;
  } cases[] = {
      {"10 MiB of zeros",
       std::vector<std::uint8_t>(10 * 1'048'576, 0),
       {{0, 4194304, zero4m}, {4194304, 4194304, zero4m}, {8388608, 2097152, zero2m}}},
      {"seed 2, below the minimum", splitmix(2, 100'000), {{0, 100000, ""}}},
      {"seed 3, exactly the minimum", splitmix(3, 262'144), {{0, 262144, ""}}},
      {"seed 3, one past the minimum", splitmix(3, 262'145), {{0, 262145, ""}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_cuts(chunk_all(c.data, std::size_t{1} << 30), c.want);
  }
}

TEST(Cdc, FdReaderStreamsAFileAndReportsReadErrors) {
  const auto data = splitmix(1, 6'000'000);
  const char* tmpdir = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. The string must be mutable, as mkstemp
  // writes the chosen name over the X characters, and unlink needs that name.
  std::string templ = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/cdc_test_XXXXXX";
  const UniqueFd fd(::mkstemp(templ.data()));
  ASSERT_TRUE(fd);
  ::unlink(templ.c_str());  // read through the descriptor only; nothing is left behind
  ASSERT_EQ(::write(fd.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // The write left the file offset at the end; reading has to start again from byte 0.
  ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  std::vector<Cut> from_file;
  auto status = cdc_for_each(cdc_fd_reader(fd.get()), [&](const CdcChunk& chunk) -> Status {
    from_file.push_back({chunk.offset, chunk.length, blake3_hex(chunk.bytes)});
    return {};
  });
  ASSERT_TRUE(status.has_value()) << status.error();
  // The in-memory run serves as the reference, so only the source of the bytes differs between the
  // two lists.
  expect_cuts(from_file, chunk_all(data, std::size_t{1} << 30));

  // A directory opens read-only without error, but read() on it fails with EISDIR, 21 on Linux.
  // That gives a read error without needing a broken device.
  const UniqueFd dir(::open(".", O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(dir);
  auto failed =
      cdc_for_each(cdc_fd_reader(dir.get()), [](const CdcChunk&) -> Status { return {}; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "I/O error: Is a directory (os error 21)");
}

// The stream holds more than one chunk, so a count of 1 shows that the first error ends the run,
// and its text must come back unchanged.
TEST(Cdc, SinkErrorStopsTheStream) {
  const auto data = splitmix(1, 6'000'000);
  int calls = 0;
  auto status = cdc_for_each(cdc_memory_reader(data), [&](const CdcChunk&) -> Status {
    ++calls;
    return fail("stop");
  });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "stop");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kelvaro::test
