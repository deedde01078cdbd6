/*
 * Downloads a list of chunks named by their hash and puts those the chunk store lacks into it.
 * download_chunks keeps one DownloadShared on its stack and starts up to four threads on
 * download_worker; they claim list indexes from the atomic `next`, and each passes its own decoder
 * and buffer to fetch_chunk. A chunk reaches the store only after its decoded bytes gave the
 * expected hash. The first recorded error ends the other threads at their next pass and becomes
 * the result once all are joined.
 */
#include "engine/download.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "format/blake3_hash.h"

namespace kelvaro {

// The store reads back no piece larger than a response body can be.
static_assert(http_body_limit <= kMaxStoredChunkSize);

namespace {

bool is_hex_hash(std::string_view hash) {
  // Two digits are the least that fill the directory part of chunk_object_path.
  return hash.size() >= 2 && is_hex(hash);
}

}  // namespace

std::string chunk_object_path(std::string_view hash) {
  return fmt::format("chunks/{}/{}.zst", hash.substr(0, 2), hash);
}

Result<std::vector<std::uint8_t>> fetch_chunk(const HttpClient& client, std::string_view hash,
                                              std::uint64_t size) {
  ZstdDecoder decoder;
  return fetch_chunk(client, hash, size, decoder);
}

Result<std::vector<std::uint8_t>> fetch_chunk(const HttpClient& client, std::string_view hash,
                                              std::uint64_t size, ZstdDecoder& decoder,
                                              std::vector<std::uint8_t> room) {
  // The hash becomes part of a URL: anything but hexadecimal digits could steer the request
  // elsewhere on the node.
  if (!is_hex_hash(hash)) return fail(fmt::format("chunk {}: not a valid chunk hash", hash));
  const std::string path = chunk_object_path(hash);
  std::string error;
  // Only a body that fails to decode or to match is downloaded again. A failed request returns at
  // once, since HttpClient::get has already made its own retries.
  for (int download = 0; download < 2; ++download) {
    auto body = client.get_required(path, std::move(room));
    if (!body) return forward_error(body);
    auto got = decoder.decode_blake3_hex(*body, size);
    if (!got) {
      error = fmt::format("zstd decode failed: {}", got.error());
    } else if (*got != hash) {
      error = fmt::format("hash mismatch (got {})", *got);
    } else {
      return std::move(*body);
    }
    // `room` was moved into the request, so the rejected body's memory is handed back for the
    // second download.
    room = std::move(*body);
    if (download == 0) log_warn("chunk {}: {}; re-downloading once", hash, error);
  }
  return fail(fmt::format("chunk {}: {} (after re-download)", hash, error));
}

void keep_first_error(DownloadShared& shared, std::string error) {
  std::lock_guard lock(shared.first_error_lock);
  if (!shared.first_error) shared.first_error = std::move(error);
}

namespace {

bool has_error(DownloadShared& shared) {
  std::lock_guard lock(shared.first_error_lock);
  return shared.first_error.has_value();
}

}  // namespace

void download_worker(DownloadShared& shared) {
  UpdateObserver& observer = shared.observer;
  const std::optional<std::uint64_t> abort_after = observer.abort_after_chunks();
  const std::size_t count = shared.chunks.size();
  ZstdDecoder decoder;
  std::vector<std::uint8_t> body;  // the last chunk's bytes, whose memory the next one takes
  while (true) {
    if (has_error(shared)) return;
    if (observer.cancelled()) {
      keep_first_error(shared, "download cancelled");
      return;
    }
    // The limit is checked before a chunk is claimed, so threads already past it still finish
    // theirs: with a limit of 10 and four threads, `done` can reach 13.
    if (abort_after && shared.done.load() >= *abort_after) {
      keep_first_error(shared, fmt::format("test-injected abort after {} chunks", *abort_after));
      return;
    }
    // Gives each index to one thread. `next` may run past `count`, by one for each thread that
    // finds the list used up.
    const std::size_t i = shared.next.fetch_add(1);
    if (i >= count) return;
    const ChunkRef& chunk = shared.chunks[i];

    if (!chunk_exists(shared.store, chunk.hash)) {
      auto fetched = fetch_chunk(shared.client, chunk.hash, chunk.size, decoder, std::move(body));
      if (!fetched) {
        keep_first_error(shared, std::move(fetched.error()));
        return;
      }
      if (auto put = chunk_put(shared.store, chunk.hash, *fetched); !put) {
        keep_first_error(shared, std::move(put.error()));
        return;
      }
      // Takes the buffer back for the next pass; a chunk already in the store leaves `body` as it
      // was.
      body = std::move(*fetched);
      shared.fetched.fetch_add(1);
    }

    // fetch_add gives the value before the addition, so each thread gets its own `d` and a log
    // step is reported once. Chunks found in the store count here too, but not in `fetched`.
    const std::size_t d = shared.done.fetch_add(1) + 1;
    const std::uint64_t b = shared.bytes.fetch_add(chunk.zsize) + chunk.zsize;
    observer.progress(b, shared.total);
    if (d == count || d % shared.interval == 0) {
      log_info("download: {}/{} ({}%)", d, count, d * 100 / count);
    }
  }
}

Result<std::size_t> download_chunks(const HttpClient& client, const ChunkStore& store,
                                    std::span<const ChunkRef> chunks, UpdateObserver& observer) {
  if (chunks.empty()) return 0;
  const std::size_t count = chunks.size();
  DownloadShared shared(observer, chunks, store, client);
  for (const auto& chunk : chunks) shared.total += chunk.zsize;
  // Logs about every twentieth of the list: 100 chunks give 5. For 7 chunks the division gives 0,
  // and the minimum of 1 keeps the worker's modulo from dividing by zero.
  shared.interval = std::max<std::size_t>(1, count / 20);
  const std::size_t thread_count = std::min<std::size_t>(count, 4);
  log_info("download: {} chunks via {} thread(s)", count, thread_count);
  {
    std::vector<std::jthread> threads;
    threads.reserve(thread_count);
    for (std::size_t t = 0; t < thread_count; ++t) {
      try {
        threads.emplace_back([&shared] { download_worker(shared); });
      } catch (const std::system_error& e) {
        // Threads already started see this error at their next pass and stop, so the join below
        // does not wait for the whole list.
        keep_first_error(shared, fmt::format("start download thread: {}", e.what()));
        break;
      }
    }
  }  // every thread is joined here
  // Read without the lock, as no thread is left to write it.
  if (shared.first_error) return fail(fmt::format("download failed: {}", *shared.first_error));
  return shared.fetched.load();
}

}  // namespace kelvaro
