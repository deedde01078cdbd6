#pragma once

// The data sets of the benchmarks: trees of files, changed copies and chunk stores.

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace kelvaro::bench {

// Writes an installation-like tree of about `bytes` bytes below `dir`: half incompressible
// (random) files, half compressible (word text) files, sizes from a few KiB to tens of MiB,
// spread over nested folders, and a small `kelvaro` binary at the top that marks it as an
// installation. The same seed gives the same tree.
Status make_tree(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t seed);

// Copies the tree at `from` to `to` and overwrites about `percent` % of its bytes with new
// random bytes: one stretch in each large file, whole files among the small ones. `kelvaro`
// gets a new text, as a new build's binary would.
Status change_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                   unsigned percent, std::uint64_t seed);

// Writes `count` small files (1 to 8 KiB of random bytes) in folders of 200 files each, and
// the `kelvaro` binary at the top.
Status make_small_tree(const std::filesystem::path& dir, std::uint64_t count, std::uint64_t seed);

// Cuts every file of the tree into chunks, compresses each one as the release builder does
// (zstd level 3, one frame with its content size and no checksum) into the chunk store at
// `store`, and writes the distinct chunk hashes, one a line, to `hash_list`.
Status make_store(const std::filesystem::path& tree, const std::filesystem::path& store,
                  const std::filesystem::path& hash_list);

}  // namespace kelvaro::bench
