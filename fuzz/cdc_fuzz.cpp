// The chunker on arbitrary content, fed through a reader that hands out arbitrary pieces.
// The input is a recipe: 3 bytes of length (up to 9 MiB), 1 byte of mode, then a pattern that
// is repeated to that length (mixed with pseudo-random bytes when mode bit 0 is set) and that
// also sets the sizes of the reader's pieces (unless mode bit 1 is set).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cdc.h"

namespace {

using namespace kelvaro;

void check(bool condition) {
  if (!condition) std::abort();
}

std::uint64_t splitmix(std::uint64_t& x) {
  x += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t length =
      (data[0] | (std::size_t{data[1]} << 8) | (std::size_t{data[2]} << 16)) % (9 * 1048576 + 1);
  const std::uint8_t mode = data[3];
  // Big inputs are slow under the sanitizers; half the inputs stay below 600 KiB.
  if (mode & 4) length /= 16;
  const std::uint8_t* pattern = data + 4;
  const std::size_t pattern_size = size - 4;

  std::vector<std::uint8_t> input(length);
  for (std::size_t i = 0; pattern_size && i < length; i += pattern_size) {
    std::memcpy(input.data() + i, pattern, std::min(pattern_size, length - i));
  }
  if (mode & 1) {
    std::uint64_t seed = mode;
    for (std::size_t i = 0; i < length; i += 8) {
      const std::uint64_t noise = splitmix(seed);
      for (std::size_t k = 0; k < 8 && i + k < length; ++k) {
        input[i + k] ^= static_cast<std::uint8_t>(noise >> (8 * k));
      }
    }
  }

  // Piece sizes from the pattern: 1 byte up to a little over the chunker's buffer.
  std::size_t position = 0, piece = 0;
  CdcReader reader = [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    std::size_t want = buffer.size();
    if (pattern_size && !(mode & 2)) {
      const std::size_t p = pattern[piece++ % pattern_size];
      want = std::min(want, p * p * 97 + 1);
    }
    const std::size_t n = std::min(want, length - position);
    if (n) std::memcpy(buffer.data(), input.data() + position, n);
    position += n;
    return n;
  };

  CdcChunker chunker(reader);
  std::uint64_t offset = 0;
  std::vector<std::size_t> lengths;
  for (;;) {
    auto chunk = chunker.next();
    check(chunk.has_value());
    if (!*chunk) break;
    const CdcChunk& c = **chunk;
    check(c.offset == offset && c.length > 0 && c.length <= cdc_max_size);
    check(c.bytes.size() == c.length && offset + c.length <= length);
    check(std::memcmp(c.bytes.data(), input.data() + offset, c.length) == 0);
    // The boundary is the one a single cut of everything that follows gives.
    const std::span<const std::uint8_t> rest(input.data() + offset, length - offset);
    check(c.length == cdc_cut(rest));
    lengths.push_back(c.length);
    offset += c.length;
  }
  check(offset == length);
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) check(lengths[i] >= cdc_min_size);
  // Calling again after the end stays at the end.
  auto after = chunker.next();
  check(after.has_value() && !*after);

  return 0;
}
