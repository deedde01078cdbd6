// Throughput of the pieces the planning and decoding cases are made of, on 64 MiB in memory,
// so a slow case can be traced to the cut, the hash or the decoder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>
#include <nlohmann/json.hpp>

#include "engine/cdc.h"
#include "engine/installed_record.h"
#include "format/blake3_hash.h"
#include "format/chunk_store.h"
#include "format/model.h"

namespace {

// Built on the first call and shared by the cases after it. Callers fetch it before their timed
// loop, so the filling is not measured.
const std::vector<std::uint8_t>& random_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(64u << 20);
    std::uint64_t s = 42;
    for (auto& x : b) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      // The top byte, because the low bits of a generator modulo 2^64 repeat after short cycles:
      // the lowest one just alternates.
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
      // Each cut is the length of the next chunk, so the loop ends only if it is above 0 for bytes
      // that are not empty.
      rest = rest.subspan(kelvaro::cdc_cut(rest));
      ++chunks;
    }
    benchmark::DoNotOptimize(chunks);
  }
  // Every iteration goes over the whole data, so iterations times its size gives the throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_cdc_cut)->Unit(benchmark::kMillisecond);

void BM_blake3(benchmark::State& state) {
  const auto& data = random_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(kelvaro::blake3_hex(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_blake3)->Unit(benchmark::kMillisecond);

// Cuts the data and hashes each byte twice, once for its chunk and once for the whole, in one
// pass. Beyond the work of `BM_cdc_cut` the time holds those hashes and the cost of the reader and
// the callback.
void BM_chunker_with_hashes(benchmark::State& state) {
  const auto& data = random_bytes();
  for (auto _ : state) {
    // New in each iteration: a hasher keeps what it has taken in, so a reused one would hash the
    // runs joined together.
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
  // The top three bits of `s` pick one of the eight words. The last word may run past 1 MiB, and
  // the resize below cuts it off.
  for (std::uint64_t s = 7; plain.size() < (1u << 20);) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    plain.insert(plain.end(), words[s >> 61].begin(), words[s >> 61].end());
  }
  plain.resize(1u << 20);
  std::vector<std::uint8_t> packed(ZSTD_compressBound(plain.size()));
  // The buffer starts at the worst-case size and shrinks to the frame, so the decoder gets no
  // stray bytes after it.
  packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
  for (auto _ : state) {
    auto out = kelvaro::zstd_decode(packed);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  // Counts decoded bytes, not packed ones.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_zstd_decode)->Unit(benchmark::kMicrosecond);

// The installed record of 20,000 one-chunk files, as the release builder writes it: what the
// up-to-date check reads and validates before anything else.
const std::string& installed_record() {
  static const std::string text = [] {
    kelvaro::Manifest m{.schema = 1,
                        .build = 1,
                        .version = "1.0.1",
                        .prefix = "kelvaro",
                        .platform = "linux-x64",
                        .electron = "30.0.0",
                        .created = "2026-01-01T00:00:00Z",
                        .files = {}};
    for (int i = 0; i < 20000; ++i) {
      // The hash of the number's text, different for each file; with one chunk to a file it serves
      // as both the file's and the chunk's hash.
      const std::string hash = kelvaro::blake3_hex(std::to_string(i));
      const std::uint64_t size = 1024 + static_cast<std::uint64_t>(i % 7168);
      // Zero-padded numbers keep the paths in sorted order, from `d000/f00000.dat` to
      // `d099/f19999.dat`, 200 to a folder.
      m.files.push_back(
          {.path = fmt::format("d{:03}/f{:05}.dat", i / 200, i),
           .size = size,
           .blake3 = hash,
           .mode = 420,
           .chunks = {{.hash = hash, .offset = 0, .size = size, .zsize = size + 10}}});
    }
    auto text = kelvaro::write_manifest_pretty(m);
    return text ? *text : std::string();
  }();
  return text;
}

// The same record with one `.` of one path written as the escape `\u002e`: a document the
// program did not write itself must read about as fast.
const std::string& installed_record_with_escape() {
  static const std::string text = [] {
    std::string t = installed_record();
    // The closing quote ties the match to the end of a path. One byte becomes six, and a JSON
    // reader decodes them to the same dot.
    const std::size_t dot = t.find(".dat\"");
    if (dot != std::string::npos) t.replace(dot, 1, "\\u002e");
    return t;
  }();
  return text;
}

// The record read whole, or as the outline without the hashes that a check reads.
void BM_read_installed_record(benchmark::State& state, bool one_escape, bool outline) {
  const std::string& text = one_escape ? installed_record_with_escape() : installed_record();
  // Without a replaced dot both texts are equal, and the case would time the plain record under
  // the wrong name.
  if (one_escape && text == installed_record()) state.SkipWithError("no path to escape");
  // Generic so that it takes the result of either reader; a failed read becomes an error of the
  // case.
  const auto keep = [&](const auto& m) {
    if (!m) state.SkipWithError(m.error().c_str());
    benchmark::DoNotOptimize(m);
  };
  for (auto _ : state) {
    if (outline) {
      keep(kelvaro::read_manifest_outline_json(text));
    } else {
      keep(kelvaro::read_manifest_json(text));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// The flags are `one_escape`, then `outline`; the word before them becomes part of the case's
// name.
BENCHMARK_CAPTURE(BM_read_installed_record, plain, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_read_installed_record, one_escape, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_read_installed_record, outline, false, true)->Unit(benchmark::kMillisecond);

// The JSON library's own pass over the same text with a handler that keeps nothing: the floor
// of any reader built on it.
struct NullSax : nlohmann::json_sax<nlohmann::json> {
  // `true` tells the parser to go on, so well-formed text is read to its end; `false` from
  // `parse_error` stops it.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// Takes the same text as the `plain` and `outline` record cases, so the times compare directly.
void BM_json_library_sax(benchmark::State& state) {
  const std::string& text = installed_record();
  for (auto _ : state) {
    NullSax sax;
    benchmark::DoNotOptimize(nlohmann::json::sax_parse(text, &sax));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_json_library_sax)->Unit(benchmark::kMillisecond);

}  // namespace
