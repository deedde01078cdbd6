#pragma once

// Content-defined chunking (FastCDC 2020) of files and buffers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/byte_buffer.h"
#include "base/result.h"

namespace kelvaro {

// Content-defined chunking (FastCDC 2020, normalised level 1). The published chunks were cut
// with exactly these sizes, so a local file's chunks only match when the boundaries agree.
inline constexpr std::size_t cdc_min_size = 262'144;
inline constexpr std::size_t cdc_avg_size = 1'048'576;
inline constexpr std::size_t cdc_max_size = 4'194'304;

// GEAR[i]: first 8 bytes (big-endian) of the MD5 of 64 bytes of value i.
extern const std::array<std::uint64_t, 256> cdc_gear;

// Length of the chunk that starts at the front of `window`; the whole window (capped at
// cdc_max_size) when no boundary is found.
std::size_t cdc_cut(std::span<const std::uint8_t> window);

// One chunk. `bytes` points into the chunker's buffer and stays valid until the next call.
struct CdcChunk {
  std::uint64_t offset = 0;
  std::size_t length = 0;
  std::span<const std::uint8_t> bytes;
};

// Fills up to `buffer.size()` bytes and returns how many; 0 means the input has ended.
using CdcReader = std::function<Result<std::size_t>(std::span<std::uint8_t> buffer)>;

// A reader over an open file descriptor (not owned). Errors read "I/O error: {os error}".
CdcReader cdc_fd_reader(int fd);

// A reader over bytes in memory (which must outlive the reader).
CdcReader cdc_memory_reader(std::span<const std::uint8_t> data);

// Streams chunks from a reader with one buffer of cdc_max_size bytes: its own, or `buffer`,
// which the caller keeps to cut one file after another without a new allocation each time.
class CdcChunker {
 public:
  explicit CdcChunker(CdcReader reader, ByteBuffer* buffer = nullptr);
  CdcChunker(const CdcChunker&) = delete;
  CdcChunker& operator=(const CdcChunker&) = delete;

  // The next chunk, std::nullopt at the end of the input, or the reader's error text.
  Result<std::optional<CdcChunk>> next();

 private:
  CdcReader reader_;
  ByteBuffer own_buffer_;
  ByteBuffer& buffer_;
  std::size_t start_ = 0;  // the bytes before it were handed out already
  std::size_t filled_ = 0;
  std::uint64_t offset_ = 0;
  bool at_end_ = false;
};

// Calls `sink` for every chunk in order; stops at the first error of the reader or the sink.
// `buffer` as for CdcChunker.
Status cdc_for_each(CdcReader reader, const std::function<Status(const CdcChunk&)>& sink,
                    ByteBuffer* buffer = nullptr);

}  // namespace kelvaro
