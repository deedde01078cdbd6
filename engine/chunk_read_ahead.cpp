#include "engine/chunk_read_ahead.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/file_io.h"
#include "base/parallel.h"
#include "engine/local_file.h"
#include "format/blake3_hash.h"

namespace kelvaro {

namespace {

// Two helpers keep one writer fed: each of them reads and hashes a chunk in about the time
// the writer writes one, and the whole-file hash runs beside it. The window bounds the memory
// to that many chunk buffers.
constexpr std::size_t max_helpers = 2;
constexpr std::size_t window = 3;

}  // namespace

bool read_local_chunk(FolderCursor& cursor, const LocalChunk& place, std::string_view hash,
                      ByteBuffer& out) {
  auto fd = open_local_file(cursor, place.path, place.path);
  if (!fd) return false;
  out.resize(place.size);
  auto got = pread_full(fd->get(), out.data(), out.size(), place.offset);
  if (!got || *got != out.size()) return false;
  return blake3_hex(out.span()) == hash;
}

ChunkReadAhead::ChunkReadAhead(std::span<const FileEntry> entries, int install_fd,
                               const LocalChunkIndex& local_index, const ChunkStore& store)
    : local_index_(local_index), store_(store) {
  for (const auto& entry : entries) {
    for (const auto& chunk : entry.chunks) jobs_.push_back(&chunk);
  }
  slots_.resize(std::min(window, jobs_.size()));
  const std::size_t helpers =
      std::min({max_helpers, std::max<std::size_t>(usable_cores() - 1, 1), jobs_.size()});
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back([this, install_fd] { run(install_fd); });
    } catch (const std::system_error&) {
      break;  // fewer helpers read the same chunks
    }
  }
}

ChunkReadAhead::~ChunkReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  helpers_.clear();  // joins
}

ChunkReadAhead::Taken ChunkReadAhead::take() {
  std::unique_lock lock(mutex_);
  if (taken_ >= jobs_.size()) return {};
  // Without a helper, the caller obtains every chunk itself.
  if (helpers_.empty()) {
    ++taken_;
    return {};
  }
  Slot& slot = slots_[taken_ % slots_.size()];
  const std::size_t job = taken_++;
  // The slot of the chunk taken before this one is free again.
  changed_.notify_all();
  changed_.wait(lock, [&] { return slot.job == job && slot.done; });
  if (!slot.found) return {};
  return {&slot.bytes, slot.from_store};
}

void ChunkReadAhead::run(int install_fd) {
  ChunkReader reader;
  std::optional<FolderCursor> cursor;
  if (install_fd >= 0) cursor.emplace(install_fd);
  std::unique_lock lock(mutex_);
  for (;;) {
    // Job j may use its slot once job j - window has been given back: the caller has taken
    // every job below taken_ and gives back the one before the last when it takes the next.
    changed_.wait(lock, [&] {
      return stop_ || (claimed_ < jobs_.size() && claimed_ + 1 < taken_ + slots_.size());
    });
    if (stop_) return;
    const std::size_t job = claimed_++;
    Slot& slot = slots_[job % slots_.size()];
    slot.job = job;
    slot.done = false;
    lock.unlock();
    const ChunkRef& chunk = *jobs_[job];
    bool found = false;
    bool from_store = false;
    if (chunk_exists(store_, chunk.hash)) {
      found = from_store =
          static_cast<bool>(reader.get(store_, chunk.hash, slot.bytes, chunk.size));
    } else if (auto it = local_index_.find(chunk.hash); it != local_index_.end() && cursor) {
      found = read_local_chunk(*cursor, it->second, chunk.hash, slot.bytes);
    }
    lock.lock();
    slot.found = found;
    slot.from_store = from_store;
    slot.done = true;
    changed_.notify_all();
    if (claimed_ >= jobs_.size()) return;
  }
}

}  // namespace kelvaro
