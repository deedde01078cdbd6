#include "base/buffer_pool.h"

#include <algorithm>

namespace kelvaro {

BufferPool::BufferPool(std::size_t count) : buffers_(std::max<std::size_t>(count, 1)) {
  // Taken from the back: the first buffers are lent first and most often.
  for (std::size_t i = buffers_.size(); i > 0; --i) free_.push_back(i - 1);
}

BufferPool::Loan BufferPool::borrow() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !free_.empty(); });
  const std::size_t index = free_.back();
  free_.pop_back();
  return Loan(*this, index);
}

void BufferPool::give_back(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(index);
  }
  returned_.notify_one();
}

}  // namespace kelvaro
