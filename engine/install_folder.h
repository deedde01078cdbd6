#pragma once

// The install folder a run works on: its absolute path (for the texts), the folder opened once,
// and its lock while this run holds it.

#include <expected>
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "base/unique_fd.h"
#include "engine/folder_lock.h"

namespace kelvaro {

class InstallFolder {
 public:
  // The folder at `path` (made absolute), opened when it exists: a fresh installation has no
  // folder until it is locked.
  static InstallFolder at(const std::filesystem::path& path);

  InstallFolder(InstallFolder&&) noexcept = default;
  InstallFolder& operator=(InstallFolder&&) noexcept = default;

  const std::filesystem::path& path() const noexcept { return path_; }
  // The folder's descriptor, or -1 while it could not be opened (a fresh installation's folder
  // before lock() makes it). Every step inside the folder starts from it: the path is looked
  // up once, by `at` (or by lock() making the folder), and is only named in texts afterwards.
  int fd() const noexcept { return dir_.get(); }
  // Why `at` could not open the folder (an errno), while fd() is -1.
  int open_error() const noexcept { return open_error_; }
  bool locked() const noexcept { return lock_.has_value(); }

  // Takes the folder's lock without waiting (making the folder first when `at` could not open
  // it) and then recovers an apply interrupted in it (recover_interrupted_apply: finished,
  // rolled back, or its journal set aside), so that the run that goes on never reads or writes
  // it half-applied. When the recovery fails (an apply's finishing could not be recorded), the
  // error is neither `held` nor `read_only` and the lock is let go again.
  std::expected<void, FolderLockError> lock();
  // The lock alone, for the removal, which takes the folder as it finds it, an apply stopped
  // part of the way included, and never rolls one back or finishes it. Makes the folder when
  // missing, as lock() does.
  std::expected<void, FolderLockError> lock_without_recovery() { return take_lock(); }
  // The recovery of the flows that only read the folder: only when it holds a journal and no
  // other updater holds its lock, since a read-only run never rolls back or finishes an apply
  // it did not start. A no-op while this run holds the lock (recovered already).
  Status recover_if_unlocked();
  // Lets the lock go now, for a process that hands the folder to another one.
  void release() noexcept { lock_.reset(); }

 private:
  explicit InstallFolder(std::filesystem::path path) : path_(std::move(path)) {}
  // The lock alone, without the recovery.
  std::expected<void, FolderLockError> take_lock();

  std::filesystem::path path_;
  UniqueFd dir_;
  int open_error_ = 0;
  std::optional<FolderLock> lock_;
};

}  // namespace kelvaro
