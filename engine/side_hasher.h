#pragma once

// The BLAKE3 hash of a stream of pieces, taken on a thread of its own beside the caller.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "format/blake3_hash.h"

namespace kelvaro {

// Hashes the pieces given to `update`, in order, on its own thread, so that the caller can
// write a piece while it is hashed. One piece at a time: `update` and `hex` wait until the
// piece before is hashed, and a piece's bytes must stay as they are until then (`wait`).
// Small pieces, for which waking the thread costs more than hashing them, are hashed at once.
class SideHasher {
 public:
  SideHasher();
  SideHasher(const SideHasher&) = delete;
  SideHasher& operator=(const SideHasher&) = delete;
  ~SideHasher();

  void update(std::span<const std::uint8_t> bytes);
  // Waits until every piece given so far is hashed.
  void wait();
  // The hash of everything given since the last reset, as 64 lowercase hexadecimal digits.
  std::string hex();
  void reset();

 private:
  void run();

  Blake3Hasher hasher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const std::uint8_t> pending_;
  bool busy_ = false;
  bool stop_ = false;
  std::jthread thread_;
};

}  // namespace kelvaro
