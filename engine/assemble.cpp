#include "engine/assemble.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/folder_owner.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/unique_fd.h"
#include "engine/chunk_read_ahead.h"
#include "engine/download.h"
#include "engine/file_flusher.h"
#include "engine/local_file.h"
#include "engine/side_hasher.h"
#include "engine/work_area.h"
#include "format/atomic_write.h"
#include "format/blake3_hash.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t write_buffer_size = 1'048'576;
// Largest single write(): the kernel copies a write into the page cache in one go, and pieces
// of this size keep that copy's source and destination in the cache.
constexpr std::size_t write_piece = 262'144;

Status write_in_pieces(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), write_piece);
    if (auto written = write_full(fd, bytes.first(n)); !written) return written;
    bytes = bytes.subspan(n);
  }
  return {};
}

// A 1 MiB write buffer in front of a file descriptor; a chunk that is large on its own goes
// straight from the caller's memory to the file, without a copy into the buffer.
class BufferedWriter {
 public:
  BufferedWriter(int fd, ByteBuffer& buffer) : fd_(fd), buffer_(buffer) {
    buffer_.reserve(write_buffer_size);
    buffer_.clear();
  }

  Status write(std::span<const std::uint8_t> bytes) {
    const bool direct = bytes.size() >= write_piece;
    // Buffered bytes go first whenever the new ones would not fit or go straight to the file:
    // they lie before them.
    if (!buffer_.empty() && (direct || buffer_.size() + bytes.size() > write_buffer_size)) {
      if (auto flushed = flush(); !flushed) return forward_error(flushed);
    }
    if (direct) return write_in_pieces(fd_, bytes);
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + bytes.size());
    std::memcpy(buffer_.data() + old_size, bytes.data(), bytes.size());
    return {};
  }

  Status flush() {
    auto written = write_in_pieces(fd_, buffer_.span());
    buffer_.clear();
    return written;
  }

 private:
  int fd_;
  ByteBuffer& buffer_;
};

// What assembling one file after another keeps between chunks and files, so that its memory
// is allocated and touched once: the store reader, the current chunk and the write buffer, the
// folders of the install folder along the last local place read, the chunks read ahead with
// the hashes fetched so far, and the whole-file hasher beside the writing thread (last: it
// may still be reading a chunk when the others go).
struct AssemblyBuffers {
  ChunkReader reader;
  ByteBuffer chunk;
  ByteBuffer write;
  std::optional<FolderCursor> local;
  ChunkReadAhead* ahead = nullptr;
  std::unordered_set<std::string> fetched;
  SideHasher whole;
};

// Puts the chunk's uncompressed bytes into `buffers.chunk`.
Status obtain_chunk(const ChunkRef& chunk, const LocalChunkIndex& local_index,
                    const ChunkStore& store, const HttpClient& client, AssemblyBuffers& buffers) {
  if (chunk_exists(store, chunk.hash)) {
    auto stored = buffers.reader.get(store, chunk.hash, buffers.chunk, chunk.size);
    if (stored) return stored;
    // A damaged copy (a flipped bit, a cut-off write) would fail every later run as well:
    // it goes, and the chunk comes from the next source. A second failure is the error.
    log_warn("chunk {}: {}; removing it from the store", chunk.hash, stored.error());
    if (auto removed = chunk_remove(store, chunk.hash); !removed) return forward_error(removed);
  }
  if (auto it = local_index.find(chunk.hash); it != local_index.end()) {
    if (buffers.local && read_local_chunk(*buffers.local, it->second, chunk.hash, buffers.chunk)) {
      return {};
    }
    log_warn("chunk {}: local source stale, downloading", chunk.hash);
  }
  auto compressed = fetch_chunk(client, chunk.hash, chunk.size);
  if (!compressed) return forward_error(compressed);
  if (auto put = chunk_put(store, chunk.hash, *compressed); !put) {
    return forward_error(put);
  }
  buffers.fetched.insert(chunk.hash);
  return buffers.reader.get(store, chunk.hash, buffers.chunk, chunk.size);
}

// The chunk's bytes: as read ahead when that took them from where obtain_chunk would take them
// now, else from obtain_chunk. A chunk fetched earlier in this run is in the store now, so a
// read of its local place ahead of that fetch does not count.
Result<const ByteBuffer*> next_chunk(const ChunkRef& chunk, const LocalChunkIndex& local_index,
                                     const ChunkStore& store, const HttpClient& client,
                                     AssemblyBuffers& buffers) {
  if (buffers.ahead != nullptr) {
    const ChunkReadAhead::Taken taken = buffers.ahead->take();
    if (taken.bytes != nullptr && (taken.from_store || !buffers.fetched.contains(chunk.hash))) {
      return taken.bytes;
    }
  }
  if (auto got = obtain_chunk(chunk, local_index, store, client, buffers); !got) {
    return forward_error(got);
  }
  return &buffers.chunk;
}

// Writes the file's chunks to `fd`, each from the first source that has it and checked
// against its name on the way, and then checks the whole file's hash.
Status write_checked(const FileEntry& entry, int fd, const fs::path& tmp_path,
                     const LocalChunkIndex& local_index, const ChunkStore& store,
                     const HttpClient& client, AssemblyBuffers& buffers) {
  BufferedWriter writer(fd, buffers.write);
  SideHasher& whole = buffers.whole;
  whole.reset();
  for (const auto& chunk : entry.chunks) {
    whole.wait();  // done with the last chunk's bytes, which the next one may replace
    auto got = next_chunk(chunk, local_index, store, client, buffers);
    if (!got) return forward_error(got);
    const ByteBuffer& bytes = **got;
    if (bytes.size() != chunk.size) {
      return fail(fmt::format("assemble {}: chunk {} size {} != manifest {}", entry.path,
                              chunk.hash, bytes.size(), chunk.size));
    }
    whole.update(bytes.span());
    if (auto written = writer.write(bytes); !written) {
      return fail(fmt::format("write {}: {}", tmp_path.string(), written.error()));
    }
  }
  if (auto flushed = writer.flush(); !flushed) {
    return fail(fmt::format("flush {}: {}", tmp_path.string(), flushed.error()));
  }

  const std::string got = whole.hex();
  if (got != entry.blake3) {
    return fail(fmt::format("assemble {}: hash mismatch (got {}, manifest {})", entry.path, got,
                            entry.blake3));
  }
  return {};
}

}  // namespace

namespace {

// Removes the temporary file of a failed assembly, so failures cannot fill the disk.
class TemporaryFile {
 public:
  TemporaryFile(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!kept_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void keep() { kept_ = true; }

 private:
  int dir_;
  std::string name_;
  bool kept_ = false;
};

// assemble_file into the entry `name` of the open folder `dir`; `destination` names it. The
// written file goes to `flusher` when there is one, else it is closed here.
Status assemble_at(const FileEntry& entry, int dir, const std::string& name,
                   const fs::path& destination, const LocalChunkIndex& local_index,
                   const ChunkStore& store, const HttpClient& client, AssemblyBuffers& buffers,
                   FileFlusher* flusher) {
  const fs::path tmp_path = append_tmp_suffix(destination);
  // A stale temporary file, or a link planted in its place, goes first; the new one is made
  // afresh and never through a link.
  TemporaryFile tmp(dir, name + ".tmp");
  ::unlinkat(dir, tmp.name().c_str(), 0);
  UniqueFd fd(::openat(dir, tmp.name().c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    const std::string error = last_os_error();
    tmp.keep();  // not ours
    return fail(fmt::format("create {}: {}", tmp_path.string(), error));
  }
  give_to_folder_owner(dir, fd.get());

  if (auto written = write_checked(entry, fd.get(), tmp_path, local_index, store, client, buffers);
      !written) {
    return written;
  }
  for (int attempt = 0;; ++attempt) {
    if (::renameat(dir, tmp.name().c_str(), dir, name.c_str()) == 0) break;
    const int error = errno;
    // A folder an earlier run left at this name (its build had one there) goes, once.
    if (attempt == 0 && (error == EISDIR || error == ENOTEMPTY || error == EEXIST) &&
        remove_tree_at(dir, name, StayOn{dir})) {
      continue;
    }
    return fail(fmt::format("rename {} -> {}: {}", tmp_path.string(), destination.string(),
                            os_error_text(error)));
  }
  tmp.keep();
  // Through the descriptor, never the name: a link put there meanwhile is not followed.
  // Special bits (setuid, setgid, sticky) are never given to downloaded files.
  if (::fchmod(fd.get(), static_cast<mode_t>(entry.mode & 0777)) != 0) {
    return fail(
        fmt::format("set mode {:o} on {}: {}", entry.mode, destination.string(), last_os_error()));
  }
  if (flusher != nullptr) {
    flusher->add(std::move(fd), tmp_path);
  } else if (int err = fd.close(); err != 0) {
    return fail(fmt::format("flush {}: {}", tmp_path.string(), os_error_text(err)));
  }
  return {};
}

}  // namespace

Status assemble_file(const FileEntry& entry, const fs::path& destination, const ChunkStore& store,
                     const HttpClient& client) {
  if (Status made = create_parent_dirs(destination); !made) return forward_error(made);
  const fs::path parent = destination.has_parent_path() ? destination.parent_path() : ".";
  auto dir = open_folder(parent);
  if (!dir) {
    return fail(fmt::format("create dir {}: {}", parent.string(), os_error_text(dir.error())));
  }
  AssemblyBuffers buffers;
  return assemble_at(entry, dir->get(), destination.filename().string(), destination, {}, store,
                     client, buffers, nullptr);
}

Status assemble_file(const FileEntry& entry, const InstallFolder& folder, std::string_view rel,
                     const ChunkStore& store, const HttpClient& client) {
  const auto [parent, name] = split_last(rel);
  auto dir = make_dirs_below(folder.fd(), parent, /*replace=*/true);
  if (!dir) {
    return fail(fmt::format("create dir {}: {}", (folder.path() / parent).string(),
                            os_error_text(dir.error())));
  }
  AssemblyBuffers buffers;
  return assemble_at(entry, dir->get(), std::string(name), folder.path() / rel, {}, store, client,
                     buffers, nullptr);
}

Status assemble_all(std::span<const FileEntry> entries, const InstallFolder& folder,
                    const LocalChunkIndex& local_index, const ChunkStore& store,
                    const HttpClient& client) {
  // The staging tree is the engine's own: whatever is no folder where one of its folders
  // belongs (a link, a file an earlier build had there) is replaced, never followed.
  const fs::path staging_tree = staging_tree_dir(folder.path());
  auto tree = make_dirs_below(folder.fd(), staging_tree_rel, /*replace=*/true);
  if (!tree) {
    return fail(
        fmt::format("create dir {}: {}", staging_tree.string(), os_error_text(tree.error())));
  }
  // Chunks are read and checked ahead on helper threads; the files are still written one
  // after another, here.
  ChunkReadAhead ahead(entries, folder.fd(), local_index, store);
  AssemblyBuffers buffers;
  buffers.local.emplace(folder.fd());
  buffers.ahead = &ahead;
  // Durable before apply moves them into the install folder.
  FileFlusher flusher(tree->get(), staging_tree);
  for (const auto& entry : entries) {
    const auto [folder, name] = split_last(entry.path);
    auto dir = make_dirs_below(tree->get(), folder, /*replace=*/true);
    if (!dir) {
      return fail(fmt::format("create dir {}: {}", (staging_tree / folder).string(),
                              os_error_text(dir.error())));
    }
    if (auto done = assemble_at(entry, dir->get(), std::string(name), staging_tree / entry.path,
                                local_index, store, client, buffers, &flusher);
        !done) {
      // A file before this one that could not be written out failed first.
      if (auto drained = flusher.drain(); !drained) return drained;
      return forward_error(done);
    }
  }
  return flusher.finish();
}

}  // namespace kelvaro
