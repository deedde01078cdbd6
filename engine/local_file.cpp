/*
 * Reaches an entry by opening its parent folder through the cursor, then stats or opens the last
 * name relative to that descriptor. Two readers turn an open file into what a manifest can be
 * compared with: one hashes it in fixed-size reads, the other cuts it into chunks and hashes the
 * whole from the same reads.
 */
#include "engine/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/unique_fd.h"
#include "engine/cdc.h"
#include "format/blake3_hash.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

// The regular file `name` of `dir`, never through a link at its place and, non-blocking,
// without waiting on a pipe put there. `path` names it in the texts.
Result<UniqueFd> open_regular(int dir, const char* name, const fs::path& path) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(fmt::format("open {}: {}", path.string(), last_os_error()));
  struct stat st {};
  // The type is taken from the open descriptor, so replacing the name after the open cannot change
  // which file was checked.
  if (::fstat(fd.get(), &st) != 0)
    return fail(fmt::format("open {}: {}", path.string(), last_os_error()));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("open {}: Not a regular file", path.string()));
  return fd;
}

}  // namespace

std::optional<LocalEntry> find_local_entry(FolderCursor& cursor, std::string_view rel) {
  const auto [parent, name] = split_last(rel);
  auto dir = cursor.open(parent);
  if (!dir) return std::nullopt;
  LocalEntry entry{*dir, std::string(name), {}};
  if (::fstatat(*dir, entry.name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return entry;
}

Result<UniqueFd> open_local_entry(const LocalEntry& entry, const fs::path& path) {
  return open_regular(entry.dir, entry.name.c_str(), path);
}

Result<UniqueFd> open_local_file(FolderCursor& cursor, std::string_view rel,
                                 const fs::path& path) {
  const auto [parent, name] = split_last(rel);
  auto dir = cursor.open(parent);
  if (!dir) return fail(fmt::format("open {}: {}", path.string(), os_error_text(dir.error())));
  return open_regular(*dir, std::string(name).c_str(), path);
}

Result<FileHash> hash_local_file(FolderCursor& cursor, std::string_view rel, const fs::path& path,
                                 ByteBuffer& buffer) {
  auto fd = open_local_file(cursor, rel, path);
  if (!fd) return forward_error(fd);
  buffer.resize(local_read_size);
  Blake3Hasher hasher;
  FileHash result;
  for (;;) {
    auto got = read_full(fd->get(), buffer.data(), buffer.size());
    if (!got) return fail(fmt::format("read {}: {}", path.string(), got.error()));
    hasher.update(buffer.data(), *got);
    result.bytes += *got;
    // A short read marks the end: 2.5 MiB arrives as 1, 1 and 0.5 MiB, while a file of exactly 1
    // MiB needs a second read of 0 bytes.
    if (*got < buffer.size()) break;
  }
  result.blake3 = hasher.hex();
  return result;
}

Result<LocalChunks> chunk_local_file(int fd, ByteBuffer& buffer) {
  // The whole-file hash takes each read while it is still in the cache; the chunk hashes follow
  // the cut.
  Blake3Hasher whole;
  CdcReader fd_reader = cdc_fd_reader(fd);
  CdcReader reader = [&](std::span<std::uint8_t> space) -> Result<std::size_t> {
    // The cap holds however much room the chunker offers: given 3 MiB of space, one call reads and
    // hashes at most 1 MiB.
    auto got = fd_reader(space.first(std::min(space.size(), local_read_size)));
    if (got) whole.update(space.data(), *got);
    return got;
  };
  LocalChunks result;
  auto status = cdc_for_each(
      std::move(reader),
      [&](const CdcChunk& chunk) -> Status {
        result.chunks.push_back({blake3_hex(chunk.bytes), chunk.offset, chunk.length});
        // The length is summed from the chunks but the hash comes from the reads, so the two agree
        // only while the chunks cover the file without gap or overlap.
        result.whole.bytes += chunk.length;
        return {};
      },
      &buffer);
  if (!status) return fail("cdc: read source: " + status.error());
  result.whole.blake3 = whole.hex();
  return result;
}

}  // namespace kelvaro
