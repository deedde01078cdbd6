#pragma once

// A fixed number of byte buffers that the threads of a pool borrow for one piece of work each.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "base/byte_buffer.h"

namespace kelvaro {

// Buffers lent to one thread at a time and given back when its piece of work is done, so that
// the memory they hold is set by their number, not by the number of threads that share them.
// Each buffer is kept from one loan to the next: its pages are touched once.
class BufferPool {
 public:
  // A borrowed buffer, given back when the loan goes.
  class Loan {
   public:
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    ~Loan() { pool_.give_back(index_); }
    ByteBuffer& buffer() { return pool_.buffers_[index_]; }

   private:
    friend class BufferPool;
    Loan(BufferPool& pool, std::size_t index) : pool_(pool), index_(index) {}
    BufferPool& pool_;
    std::size_t index_;
  };

  // `count` buffers, at least one; none is allocated before it is first used.
  explicit BufferPool(std::size_t count);
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A free buffer; waits until one is given back when all are lent.
  Loan borrow();

 private:
  void give_back(std::size_t index);

  std::vector<ByteBuffer> buffers_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::size_t> free_;  // indices of the buffers not lent
};

}  // namespace kelvaro
