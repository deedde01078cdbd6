// Throughput of the pieces the planning and decoding cases are made of, on 64 MiB in memory,
// so a slow case can be traced to the cut, the hash or the decoder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <zstd.h>

#include "engine/cdc.h"
#include "format/blake3_hash.h"
#include "format/chunk_store.h"

namespace {

const std::vector<std::uint8_t>& random_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(64u << 20);
    std::uint64_t s = 42;
    for (auto& x : b) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      x = static_cast<std::uint8_t>(s >> 56);
    }
    return b;
  }();
  return bytes;
}

void BM_cdc_cut(benchmark::State& state) {
  const auto& data = random_bytes();
  for (auto _ : state) {
    std::span<const std::uint8_t> rest(data);
    std::size_t chunks = 0;
    while (!rest.empty()) {
      rest = rest.subspan(kelvaro::cdc_cut(rest));
      ++chunks;
    }
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_cdc_cut)->Unit(benchmark::kMillisecond);

void BM_blake3(benchmark::State& state) {
  const auto& data = random_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(kelvaro::blake3_hex(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_blake3)->Unit(benchmark::kMillisecond);

void BM_chunker_with_hashes(benchmark::State& state) {
  const auto& data = random_bytes();
  for (auto _ : state) {
    kelvaro::Blake3Hasher whole;
    auto st = kelvaro::cdc_for_each(kelvaro::cdc_memory_reader(data),
                                    [&](const kelvaro::CdcChunk& c) -> kelvaro::Status {
                                      whole.update(c.bytes);
                                      benchmark::DoNotOptimize(kelvaro::blake3_hex(c.bytes));
                                      return {};
                                    });
    if (!st) state.SkipWithError(st.error().c_str());
    benchmark::DoNotOptimize(whole.hex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_chunker_with_hashes)->Unit(benchmark::kMillisecond);

// One 1 MiB chunk of text-like data, compressed as the release builder does.
void BM_zstd_decode(benchmark::State& state) {
  static constexpr std::string_view words[8] = {"message ", "channel ", "the ",    "window\n",
                                                "kelvaro,", "status ",  "online ", "reply "};
  std::vector<std::uint8_t> plain;
  for (std::uint64_t s = 7; plain.size() < (1u << 20);) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    plain.insert(plain.end(), words[s >> 61].begin(), words[s >> 61].end());
  }
  plain.resize(1u << 20);
  std::vector<std::uint8_t> packed(ZSTD_compressBound(plain.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
  for (auto _ : state) {
    auto out = kelvaro::zstd_decode(packed);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_zstd_decode)->Unit(benchmark::kMicrosecond);

}  // namespace
