#include "engine/side_hasher.h"

#include <system_error>

namespace kelvaro {

namespace {

// Below this, a piece is hashed faster than the thread is woken for it.
constexpr std::size_t side_min_size = 65'536;

}  // namespace

SideHasher::SideHasher() {
  try {
    thread_ = std::jthread([this] { run(); });
  } catch (const std::system_error&) {
    // Without the thread every piece is hashed by the caller.
  }
}

SideHasher::~SideHasher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

void SideHasher::update(std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
  if (!thread_.joinable() || bytes.size() < side_min_size) {
    hasher_.update(bytes);
    return;
  }
  pending_ = bytes;
  busy_ = true;
  changed_.notify_all();
}

void SideHasher::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
}

std::string SideHasher::hex() {
  wait();
  return hasher_.hex();
}

void SideHasher::reset() {
  wait();
  hasher_.reset();
}

void SideHasher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || busy_; });
    if (stop_) return;
    const std::span<const std::uint8_t> bytes = pending_;
    lock.unlock();
    hasher_.update(bytes);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace kelvaro
