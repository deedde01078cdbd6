#pragma once

// The parallel download of missing chunks into the chunk store.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/http.h"
#include "engine/update_observer.h"
#include "format/chunk_store.h"
#include "format/model.h"

namespace kelvaro {

// State one download_chunks call shares with its threads.
struct DownloadShared {
  DownloadShared(UpdateObserver& observer, std::span<const ChunkRef> chunks,
                 const ChunkStore& store, const HttpClient& client)
      : observer(observer), chunks(chunks), store(store), client(client) {}

  std::mutex first_error_lock;
  std::optional<std::string> first_error;
  UpdateObserver& observer;
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> next{0};
  std::span<const ChunkRef> chunks;
  const ChunkStore& store;
  const HttpClient& client;
  std::atomic<std::size_t> fetched{0};
  std::atomic<std::uint64_t> bytes{0};
  std::uint64_t total = 0;
  std::size_t interval = 1;
};

// "chunks/{first two}/{hash}.zst".
std::string chunk_object_path(std::string_view hash);

// Downloads one chunk and checks that it decodes (zstd) to bytes with exactly this BLAKE3
// hash, downloading it once more after a decode or hash failure. Decoding stops as soon as
// the output passes `size` (the chunk's declared size). Gives the compressed bytes as
// served; stores nothing.
Result<std::vector<std::uint8_t>> fetch_chunk(const HttpClient& client, std::string_view hash,
                                              std::uint64_t size = kMaxDecodedChunkSize);
// fetch_chunk checking with the caller's decoder, which a download thread keeps for all its
// chunks, and reading into `room`, the bytes of its last chunk (HttpClient::get).
Result<std::vector<std::uint8_t>> fetch_chunk(const HttpClient& client, std::string_view hash,
                                              std::uint64_t size, ZstdDecoder& decoder,
                                              std::vector<std::uint8_t> room = {});

// Records `error` unless an earlier error is already recorded.
void keep_first_error(DownloadShared& shared, std::string error);

// Body of one download thread: claims chunks one by one until none is left or a stop
// condition (error, cancel, test abort limit) holds at the start of a pass.
void download_worker(DownloadShared& shared);

// Puts every chunk of the list into the store, fetching those it lacks with up to four
// threads. Gives how many chunks were fetched by this call.
Result<std::size_t> download_chunks(const HttpClient& client, const ChunkStore& store,
                                    std::span<const ChunkRef> chunks,
                                    UpdateObserver& observer = quiet_observer());

}  // namespace kelvaro
