#pragma once

// The lock of one install folder: whoever changes the folder holds it, from before the
// recovery of an interrupted apply until after finalisation, so that two updaters (two users,
// two configurations sharing one installation) never move files in one folder at once.

#include <expected>
#include <filesystem>
#include <string>

#include "base/unique_fd.h"

namespace kelvaro {

// Why the lock was not taken: another process holds it, or the lock file could not be had.
struct FolderLockError {
  bool held = false;
  std::string text;
};

// An exclusive flock on the file "lock" of the work area. The kernel releases it when its
// holder ends, however it ends, so a killed updater never leaves a folder locked.
class FolderLock {
 public:
  // Takes the lock without waiting, making the install folder and its work area when
  // missing. Whatever is no regular file in the lock file's place is removed, never followed.
  // A held lock gives the text "install folder {folder} is in use by another Kelvaro updater
  // (pid {pid})", the pid where the system gives it.
  static std::expected<FolderLock, FolderLockError> acquire(
      const std::filesystem::path& install_dir);

  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) noexcept = default;

  const std::filesystem::path& install_dir() const noexcept { return install_dir_; }
  // Lets the lock go now, for a process that hands the folder to another one.
  void release() noexcept { fd_.reset(); }

 private:
  FolderLock(UniqueFd fd, std::filesystem::path install_dir)
      : fd_(std::move(fd)), install_dir_(std::move(install_dir)) {}
  UniqueFd fd_;
  std::filesystem::path install_dir_;
};

// The lock file's name in the work area.
inline constexpr const char* folder_lock_name = "lock";

}  // namespace kelvaro
