#include "engine/assemble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "engine/download.h"
#include "format/atomic_write.h"
#include "format/blake3_hash.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t write_buffer_size = 1'048'576;

// A 1 MiB write buffer in front of a file descriptor.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(write_buffer_size); }

  Status write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > write_buffer_size) {
      if (auto flushed = flush(); !flushed) return forward_error(flushed);
    }
    if (bytes.size() >= write_buffer_size) return write_full(fd_, bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }

  Status flush() {
    auto written = write_full(fd_, buffer_);
    buffer_.clear();
    return written;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

// The chunk's bytes from its local place, when they still hash to the chunk's name.
std::optional<std::vector<std::uint8_t>> read_local_chunk(const LocalChunk& place,
                                                          const std::string& hash) {
  UniqueFd fd(::open(place.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(place.size);
  auto got = pread_full(fd.get(), bytes.data(), bytes.size(), place.offset);
  if (!got || *got < bytes.size()) return std::nullopt;
  if (blake3_hex(bytes) != hash) return std::nullopt;
  return bytes;
}

Result<std::vector<std::uint8_t>> obtain_chunk(const ChunkRef& chunk,
                                               const LocalChunkIndex& local_index,
                                               const ChunkStore& store, const HttpClient& client) {
  if (chunk_exists(store, chunk.hash)) {
    auto stored = chunk_get(store, chunk.hash, chunk.size);
    if (stored) return stored;
    // A damaged copy (a flipped bit, a cut-off write) would fail every later run as well:
    // it goes, and the chunk comes from the next source. A second failure is the error.
    log_warn("chunk {}: {}; removing it from the store", chunk.hash, stored.error());
    if (auto removed = chunk_remove(store, chunk.hash); !removed) return forward_error(removed);
  }
  if (auto it = local_index.find(chunk.hash); it != local_index.end()) {
    if (auto bytes = read_local_chunk(it->second, chunk.hash)) return std::move(*bytes);
    log_warn("chunk {}: local source stale, downloading", chunk.hash);
  }
  auto compressed = fetch_chunk(client, chunk.hash, chunk.size);
  if (!compressed) return forward_error(compressed);
  if (auto put = chunk_put(store, chunk.hash, *compressed); !put) {
    return forward_error(put);
  }
  return chunk_get(store, chunk.hash, chunk.size);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

namespace {

// Removes the temporary file of a failed assembly, so failures cannot fill the disk.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!kept_) remove_quietly(path_);
  }
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

}  // namespace

Status assemble_file(const FileEntry& entry, const fs::path& destination,
                     const LocalChunkIndex& local_index, const ChunkStore& store,
                     const HttpClient& client) {
  if (Status made = create_parent_dirs(destination); !made) return forward_error(made);
  const fs::path tmp_path = append_tmp_suffix(destination);
  // A stale temporary file, or a link planted in its place, goes first; the new one is made
  // fresh and never through a link.
  ::unlink(tmp_path.c_str());
  UniqueFd fd(::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(fmt::format("create {}: {}", tmp_path.string(), last_os_error()));
  TemporaryFile tmp(tmp_path);

  BufferedWriter writer(fd.get());
  Blake3Hasher whole;
  for (const auto& chunk : entry.chunks) {
    auto bytes = obtain_chunk(chunk, local_index, store, client);
    if (!bytes) return forward_error(bytes);
    if (bytes->size() != chunk.size) {
      return fail(fmt::format("assemble {}: chunk {} size {} != manifest {}", entry.path,
                              chunk.hash, bytes->size(), chunk.size));
    }
    whole.update(*bytes);
    if (auto written = writer.write(*bytes); !written) {
      return fail(fmt::format("write {}: {}", tmp.path().string(), written.error()));
    }
  }
  if (auto flushed = writer.flush(); !flushed) {
    return fail(fmt::format("flush {}: {}", tmp.path().string(), flushed.error()));
  }

  const std::string got = whole.hex();
  if (got != entry.blake3) {
    return fail(fmt::format("assemble {}: hash mismatch (got {}, manifest {})", entry.path, got,
                            entry.blake3));
  }
  if (::rename(tmp.path().c_str(), destination.c_str()) != 0) {
    return fail(fmt::format("rename {} -> {}: {}", tmp.path().string(), destination.string(),
                            last_os_error()));
  }
  tmp.keep();
  // Through the descriptor, never the name: a link put there meanwhile is not followed.
  // Special bits (setuid, setgid, sticky) are never given to downloaded files.
  if (::fchmod(fd.get(), static_cast<mode_t>(entry.mode & 0777)) != 0) {
    return fail(
        fmt::format("set mode {:o} on {}: {}", entry.mode, destination.string(), last_os_error()));
  }
  if (int err = fd.close(); err != 0) {
    return fail(fmt::format("flush {}: {}", tmp.path().string(), os_error_text(err)));
  }
  return {};
}

Status assemble_all(std::span<const FileEntry> entries, const fs::path& staging_tree,
                    const LocalChunkIndex& local_index, const ChunkStore& store,
                    const HttpClient& client) {
  for (const auto& entry : entries) {
    if (auto done = assemble_file(entry, staging_tree / entry.path, local_index, store, client);
        !done) {
      return forward_error(done);
    }
  }
  return {};
}

}  // namespace kelvaro
