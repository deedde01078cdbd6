#pragma once

// The content-addressed store of zstd-compressed chunks, and zstd decoding.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace kelvaro {

// Compressed pieces of files kept on disk, named by the BLAKE3 hash of their uncompressed
// content: the piece h is the file <root>/<first two characters of h>/<h>.zst, written as
// <h>.zst.tmp first. Nothing else is kept: no index, no sizes, no lock.
// Every piece is reached from the store's folder without following a link (and a link
// where a piece or its folder belongs never counts as one).
struct ChunkStore {
  std::filesystem::path root;
  // The folder held open; when empty, `root` is opened for every call.
  std::shared_ptr<const UniqueFd> dir = {};
};

// Creates the folder and its parents and gives a store rooted there. The error is
// "create chunk store {folder}: {os error}".
Result<ChunkStore> create_chunk_store(const std::filesystem::path& folder);

// A store on a folder already open (`root` names it in texts).
ChunkStore chunk_store_at(std::filesystem::path root, UniqueFd dir);

// Largest decompressed piece the store hands out: far above any chunk a manifest can hold,
// low enough that a decompression bomb cannot exhaust memory.
inline constexpr std::size_t kMaxDecodedChunkSize = std::size_t{64} << 20;

// Largest piece file the store reads: each piece came as one response body of the update
// service, which is at most 16 MiB; a larger file is damage, and is not read.
inline constexpr std::uint64_t kMaxStoredChunkSize = std::uint64_t{16} << 20;

// True when the hash text can name a file inside the store: at least two characters and
// none of "/", "\", "." or NUL.
bool chunk_hash_is_safe(std::string_view hash);

// The path of a piece; an empty path when the hash text could leave the store's folder.
std::filesystem::path chunk_path(const ChunkStore& store, std::string_view hash);

// True when a regular file is at the piece's path; any error counts as absent.
bool chunk_exists(const ChunkStore& store, std::string_view hash);

// Stores a piece whose content the caller has already verified. An existing piece is kept
// as it is; a writer that loses a race with another one for the same hash succeeds.
Status chunk_put(const ChunkStore& store, std::string_view hash,
                 std::span<const std::uint8_t> compressed);

// Removes a piece (one that failed its check). A piece that is not there is no error.
Status chunk_remove(const ChunkStore& store, std::string_view hash);

// The decompressed bytes of a piece after checking them against its hash. Decoding stops
// once the output passes `max_size` (the piece's declared size when the caller knows it).
Result<std::vector<std::uint8_t>> chunk_get(const ChunkStore& store, std::string_view hash,
                                            std::uint64_t max_size = kMaxDecodedChunkSize);

// Decompresses every zstd frame of the data, one after another, without a dictionary. The
// error text is the decompressor's ("incomplete frame" for data cut short); output above
// max_size is refused.
Result<std::vector<std::uint8_t>> zstd_decode(std::span<const std::uint8_t> compressed,
                                              std::size_t max_size = kMaxDecodedChunkSize);

// The BLAKE3 hex text of the decompressed data, computed while decoding without keeping
// the output. Decoding stops as soon as the output passes `max_size`, with the error
// "decompressed size exceeds {max_size} bytes"; other errors as zstd_decode.
Result<std::string> zstd_decode_blake3_hex(std::span<const std::uint8_t> compressed,
                                           std::uint64_t max_size = kMaxDecodedChunkSize);

// One zstd decoder context and its output window, kept from one piece to the next: a context
// costs a few hundred KiB to set up. One decoder serves one thread.
class ZstdDecoder {
 public:
  ZstdDecoder();
  ~ZstdDecoder();
  ZstdDecoder(ZstdDecoder&&) noexcept;
  ZstdDecoder& operator=(ZstdDecoder&&) noexcept;

  // zstd_decode into `out`, which ends up holding exactly the decompressed bytes.
  Status decode(std::span<const std::uint8_t> compressed, ByteBuffer& out,
                std::size_t max_size = kMaxDecodedChunkSize);
  // zstd_decode_blake3_hex.
  Result<std::string> decode_blake3_hex(std::span<const std::uint8_t> compressed,
                                        std::uint64_t max_size = kMaxDecodedChunkSize);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Reads pieces one after another with one decoder and one buffer for the compressed object,
// so that a run of reads allocates and touches its memory once. One reader serves one thread.
class ChunkReader {
 public:
  // chunk_get into `out`, with the same errors.
  Status get(const ChunkStore& store, std::string_view hash, ByteBuffer& out,
             std::uint64_t max_size = kMaxDecodedChunkSize);
 private:
  // get without the check against the hash.
  Status get_unchecked(const ChunkStore& store, std::string_view hash, ByteBuffer& out,
                       std::uint64_t max_size);

  ZstdDecoder decoder_;
  ByteBuffer compressed_;
};

}  // namespace kelvaro
