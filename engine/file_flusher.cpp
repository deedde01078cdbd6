/*
 * Makes written files durable through a bounded queue between the caller and one helper thread,
 * which starts with the first queued file. add hands descriptors over, run flushes and closes them
 * in order, and drain waits until the queue is empty and no file is in work. mutex_ guards the
 * queue, busy_, stop_ and first_error_, but not added_, so add and finish must not run at the same
 * time.
 */
#include "engine/file_flusher.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kelvaro {

namespace {

// Files written but not yet flushed, at most: bounds the open descriptors.
constexpr std::size_t max_queued = 32;

}  // namespace

FileFlusher::FileFlusher(int tree_fd, std::filesystem::path tree, std::size_t per_file_limit)
    : tree_fd_(tree_fd), tree_(std::move(tree)), per_file_limit_(per_file_limit) {}

FileFlusher::~FileFlusher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The caller must hold mutex_.
void FileFlusher::record(std::string error) {
  if (!first_error_) first_error_ = std::move(error);
}

void FileFlusher::add(UniqueFd fd, std::filesystem::path path) {
  // With a limit of 256, the first 256 files are queued and the 257th is the first closed
  // directly.
  const bool sync = added_++ < per_file_limit_;
  // The disk starts on this file now, whichever way it is made durable later.
  ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (!sync) {
    // Closed in order after the files before it, so that the first failure stays the first.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    if (int err = fd.close(); err != 0) {
      record(fmt::format("flush {}: {}", path.string(), os_error_text(err)));
    }
    return;
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < max_queued; });
    queue_.push_back({std::move(fd), std::move(path)});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

void FileFlusher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // stop_ alone does not end the loop: files still queued are taken and closed first.
    if (queue_.empty()) return;
    Pending file = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the pop, or drain could see an empty queue while this file is
    // still unflushed.
    busy_ = true;
    const bool skip = stop_ || first_error_.has_value();
    lock.unlock();
    changed_.notify_all();
    std::string error;
    if (!skip && ::fdatasync(file.fd.get()) != 0) error = last_os_error();
    if (int err = file.fd.close(); err != 0 && error.empty() && !skip) error = os_error_text(err);
    lock.lock();
    busy_ = false;
    if (!error.empty()) record(fmt::format("flush {}: {}", file.path.string(), error));
    changed_.notify_all();
  }
}

Status FileFlusher::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  if (first_error_) return fail(*first_error_);
  return {};
}

Status FileFlusher::finish() {
  if (auto drained = drain(); !drained) return drained;
  // Covers the files that add closed without fdatasync.
  if (added_ > per_file_limit_ && ::syncfs(tree_fd_) != 0) {
    return fail(fmt::format("flush {}: {}", tree_.string(), last_os_error()));
  }
  return {};
}

}  // namespace kelvaro
