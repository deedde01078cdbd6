#pragma once

// The install folder a run works on: its absolute path (for the texts), the folder opened once,
// and its lock while this run holds it. Nothing else: what a run does in the folder (the
// recovery of an interrupted apply included) is the engine's, above this.

#include <cerrno>
#include <expected>
#include <filesystem>
#include <optional>

#include "base/no_follow.h"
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
  int fd() const noexcept { return dir_ ? dir_->get() : -1; }
  // The descriptor, or why `at` could not open the folder (the errno of the failed open).
  OsResult<int> opened() const {
    if (!dir_) return std::unexpected(dir_.error());
    return dir_->get();
  }
  bool locked() const noexcept { return lock_.has_value(); }

  // Takes the folder's lock without waiting, making the folder first when `at` could not open
  // it. A no-op while this run holds it. The flows that change the folder recover an apply
  // interrupted in it next (recover_interrupted_apply); the removal takes it as it is.
  std::expected<void, FolderLockError> lock();
  // Lets the lock go now, for a process that hands the folder to another one, and for a
  // reader that held it only to recover the folder.
  void release() noexcept { lock_.reset(); }

 private:
  explicit InstallFolder(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  OsResult<UniqueFd> dir_ = std::unexpected(ENOENT);
  std::optional<FolderLock> lock_;
};

// The folder made absolute: a relative one is taken from the current folder, and stays as
// written when the current folder cannot be read. Nothing else changes.
std::filesystem::path absolute_folder(const std::filesystem::path& dir);

}  // namespace kelvaro
