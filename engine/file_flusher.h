#pragma once

// Makes the files written into the staging tree durable before they are moved into place.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kelvaro {

// Flushes each file by itself on a helper thread while the next one is written, so the wait
// is for our own bytes only (a flush of the file system would also write the chunk store,
// which is deleted after the apply, and every other program's data). Past `per_file_limit`
// files, one journal commit per file costs more than one flush of the file system, so the
// rest is closed at once and `finish` flushes the file system of the tree.
class FileFlusher {
 public:
  static constexpr std::size_t default_per_file_limit = 256;

  FileFlusher(int tree_fd, std::filesystem::path tree,
              std::size_t per_file_limit = default_per_file_limit);
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;
  // Closes what is still queued without flushing it.
  ~FileFlusher();

  // Takes a written file (`path` names it in an error, as the flush of its writing does); its
  // writing out starts now.
  void add(UniqueFd fd, std::filesystem::path path);
  // Waits until every file added is flushed and closed; the first failure in the order the
  // files were added wins.
  Status drain();
  // drain, then the flush of the file system when some files were not flushed one by one.
  Status finish();

 private:
  struct Pending {
    UniqueFd fd;
    std::filesystem::path path;
  };
  void run();
  void record(std::string error);

  int tree_fd_;
  std::filesystem::path tree_;
  std::size_t per_file_limit_;
  std::size_t added_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<std::string> first_error_;
  std::thread thread_;
};

}  // namespace kelvaro
