#pragma once

// The lock of one install folder: whoever changes the folder holds it, from before the
// recovery of an interrupted apply until after finalisation, so that two updaters (two users,
// two configurations sharing one installation) never move files in one folder at once.

#include <expected>
#include <filesystem>
#include <string>

#include "base/unique_fd.h"

namespace kelvaro {

// Why the lock was not taken, and its text: another process holds it (`held`), the folder
// cannot be written by this process (`read_only`: a read-only file system, another user's
// folder), which stops only a run that must write, or the lock file could not be had
// (`other`).
struct FolderLockError {
  enum class Kind { held, read_only, other };
  Kind kind = Kind::other;
  std::string text;

  bool held() const noexcept { return kind == Kind::held; }
  bool read_only() const noexcept { return kind == Kind::read_only; }
};

// An exclusive flock on the file "lock" of the work area. The kernel releases it when its
// holder ends, however it ends, so a killed updater never leaves a folder locked.
class FolderLock {
 public:
  // Takes the lock without waiting in the install folder open as `install_fd` (named
  // `install_dir` in the texts), making its work area when missing. Only who may write the folder
  // can hold it: the lock file is the folder owner's, 0600 (0660 for the group of a group-writable
  // folder; root gives what it makes to the owner), opened read-write, never through a link. A file
  // in its place that is no regular file, is neither the owner's nor root's, has a second name (a
  // hard link: its owner and mode are never changed), or is held by a process of another user, is
  // set aside with a warning; so is one the owner's run may not open that no process holds. A held
  // lock gives the text "install folder {folder} is in use by another Kelvaro updater (pid {pid})",
  // the pid where the system gives it.
  static std::expected<FolderLock, FolderLockError> acquire_at(
      int install_fd, const std::filesystem::path& install_dir);

  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) noexcept = default;

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The install folder opened, made first when missing. The error is "open {folder}: {os error}".
std::expected<UniqueFd, FolderLockError> make_install_folder(
    const std::filesystem::path& install_dir);

// The lock file's name in the work area.
inline constexpr const char* folder_lock_name = "lock";

}  // namespace kelvaro
