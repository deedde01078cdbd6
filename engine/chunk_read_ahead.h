#pragma once

// Reading and checking the chunks of the files being assembled ahead of the thread that writes
// them, on a few helper threads, within a small window.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/byte_buffer.h"
#include "base/no_follow.h"
#include "engine/plan.h"
#include "format/chunk_store.h"
#include "format/model.h"

namespace kelvaro {

// Reads the bytes at the chunk's local place into `out`, reaching the file as planning found it
// (never through a link, without waiting on a pipe put there since); true when every step
// worked and they hash to `hash`.
bool read_local_chunk(FolderCursor& cursor, const LocalChunk& place, std::string_view hash,
                      ByteBuffer& out);

// Goes through the chunks of `entries`, file after file and chunk after chunk, a few chunks
// ahead of the caller, and takes each from the store (its verified read) or, when the store
// lacks it, from its local place when those bytes hash to its name. It only reads: it logs,
// removes, fetches and writes nothing, so a chunk it could not obtain is obtained by the caller
// as if it had not looked.
class ChunkReadAhead {
 public:
  // A chunk as read ahead: its bytes (valid until the next take), or none.
  struct Taken {
    const ByteBuffer* bytes = nullptr;
    bool from_store = false;
  };

  // `install_fd` is the install folder the local places are below; everything given must
  // outlive this object.
  ChunkReadAhead(std::span<const FileEntry> entries, int install_fd,
                 const LocalChunkIndex& local_index, const ChunkStore& store);
  ChunkReadAhead(const ChunkReadAhead&) = delete;
  ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;
  // Stops the helpers, whatever is still ahead.
  ~ChunkReadAhead();

  // The next chunk in order; waits until it has been looked at.
  Taken take();

 private:
  struct Slot {
    ByteBuffer bytes;
    std::size_t job = static_cast<std::size_t>(-1);
    bool done = false;
    bool found = false;
    bool from_store = false;
  };
  void run(int install_fd);

  const LocalChunkIndex& local_index_;
  const ChunkStore& store_;
  std::vector<const ChunkRef*> jobs_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t claimed_ = 0;  // jobs handed to a helper
  std::size_t taken_ = 0;    // jobs handed to the caller; the last one's slot is still in use
  bool stop_ = false;
  std::vector<std::jthread> helpers_;
};

}  // namespace kelvaro
