#pragma once

// Reading an installed file as planning and verifying compare it: its hash, and its chunks.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/no_follow.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "format/model.h"

namespace kelvaro {

// Size of each read from a local file.
inline constexpr std::size_t local_read_size = 1'048'576;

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

// An entry of the install folder found without following any link: its folder (borrowed
// from the cursor that found it), its name and its own metadata.
struct LocalEntry {
  int dir = -1;
  std::string name;
  struct stat st {};
  bool is_regular() const { return S_ISREG(st.st_mode); }
};

// The entry at the relative path, or none when nothing is there or a component on the way is
// a link or no folder (what lies behind a link is never part of the installation).
std::optional<LocalEntry> find_local_entry(FolderCursor& cursor, std::string_view rel);

// Opens a regular entry for reading, never through a link. The error is "open {}: {}" with
// `path`; an entry that is no regular file any more gives "Not a regular file" there.
Result<UniqueFd> open_local_entry(const LocalEntry& entry, const std::filesystem::path& path);

// The regular file at the relative path below the cursor's root, opened for reading without
// following a link on the way or at its place. Errors as open_local_entry's.
Result<UniqueFd> open_local_file(FolderCursor& cursor, std::string_view rel,
                                 const std::filesystem::path& path);

// The hash of the regular file at the relative path below the cursor's root, reached without
// following a link. Errors: "open {}: {}" and "read {}: {}" with `path` and the os error.
// `buffer` is the read buffer, kept by the caller from one file to the next.
Result<FileHash> hash_local_file(FolderCursor& cursor, std::string_view rel,
                                 const std::filesystem::path& path, ByteBuffer& buffer);

// The chunks and hash of a file already open, read once. Error:
// "cdc: read source: I/O error: {}". `buffer` is the chunker's, kept as above.
Result<LocalChunks> chunk_local_file(int fd, ByteBuffer& buffer);

}  // namespace kelvaro
