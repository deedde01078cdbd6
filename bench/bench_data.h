#pragma once

#include <cstdint>
#include <filesystem>

#include "format/result.h"

namespace kelvaro::bench {

// Writes an installation-like tree of about `bytes` bytes below `dir`: half incompressible
// (random) files, half compressible (word text) files, sizes from a few KiB to tens of MiB,
// spread over nested folders. The same seed gives the same tree.
Status make_tree(const std::filesystem::path& dir, std::uint64_t bytes, std::uint64_t seed);

// Writes `count` small files (1 to 8 KiB of random bytes) in folders of 200 files each.
Status make_small_tree(const std::filesystem::path& dir, std::uint64_t count, std::uint64_t seed);

// Cuts every file of the tree into chunks, compresses each one as the release builder does
// (zstd level 3, one frame with its content size and no checksum) into the chunk store at
// `store`, and writes the distinct chunk hashes, one a line, to `hash_list`.
Status make_store(const std::filesystem::path& tree, const std::filesystem::path& store,
                  const std::filesystem::path& hash_list);

}  // namespace kelvaro::bench
