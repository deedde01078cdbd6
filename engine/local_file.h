#pragma once

// Reading an installed file as planning and verifying compare it: its hash, and its chunks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/result.h"
#include "format/model.h"

namespace kelvaro {

// The BLAKE3 hash and the length of a file's content.
struct FileHash {
  std::string blake3;
  std::uint64_t bytes = 0;

  // Whether the content is the one the entry describes.
  bool matches(const FileEntry& entry) const {
    return bytes == entry.size && blake3 == entry.blake3;
  }
};

// One chunk found in a local file.
struct LocalChunkSeen {
  std::string hash;
  std::uint64_t offset;
  std::uint64_t size;
};

// A local file cut into chunks, with its whole-file hash from the same pass.
struct LocalChunks {
  FileHash whole;
  std::vector<LocalChunkSeen> chunks;
};

// The file's hash. Errors: "open {}: {}" and "read {}: {}" with the path and the os error.
// `buffer` is the read buffer, kept by the caller from one file to the next.
Result<FileHash> hash_local_file(const std::filesystem::path& path, ByteBuffer& buffer);

// The file's chunks and hash, read once. Errors: "open {}: {}" and
// "cdc: read source: I/O error: {}". `buffer` is the chunker's, kept as above.
Result<LocalChunks> chunk_local_file(const std::filesystem::path& path, ByteBuffer& buffer);

}  // namespace kelvaro
