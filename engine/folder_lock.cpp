#include "engine/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/lock_file.h"
#include "base/no_follow.h"
#include "base/small_file.h"
#include "format/work_area_name.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t proc_status_limit = std::uint64_t{1} << 20;

std::unexpected<FolderLockError> lock_error(const fs::path& install_dir, int errnum) {
  const bool read_only = errnum == EROFS || errnum == EACCES || errnum == EPERM;
  return std::unexpected(FolderLockError{
      .kind = read_only ? FolderLockError::Kind::read_only : FolderLockError::Kind::other,
      .text = fmt::format("lock {}: {}", (install_dir / work_area_name / folder_lock_name).string(),
                          os_error_text(errnum))});
}

// The effective uid of a process ("Uid:" of its status: real, effective, saved, file system),
// none when it is gone or not visible. The owner of /proc/{pid} would not do: a process that
// changed its user is not dumpable, and its folder belongs to root.
std::optional<uid_t> process_uid(long pid) {
  auto status =
      read_small_file(fmt::format("/proc/{}/status", pid), proc_status_limit, Links::follow);
  if (!status) return std::nullopt;
  const auto at = status->find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  unsigned long real = 0, effective = 0;
  if (std::sscanf(status->c_str() + at + 5, "%lu %lu", &real, &effective) != 2) return std::nullopt;
  return static_cast<uid_t>(effective);
}

LockFileRules folder_rules(const struct stat& folder) {
  const bool shared = (folder.st_mode & S_IWGRP) != 0;
  const uid_t owner = folder.st_uid;
  return LockFileRules{
      .owner = owner,
      .group = folder.st_gid,
      .mode = static_cast<mode_t>(shared ? 0660 : 0600),
      .root_may_own = true,
      // The group of a shared folder may write it, so any holder may be one of its members.
      .may_hold = [owner, shared](long pid) {
        const auto uid = process_uid(pid);
        return shared || !uid || *uid == owner || *uid == 0;
      }};
}

}  // namespace

std::expected<UniqueFd, FolderLockError> make_install_folder(const fs::path& install_dir) {
  // A fresh installation starts with no folder. The missing folders are made through
  // descriptors, each given to the owner of the folder it is made in: root's first
  // installation under a user's home is the user's, as the user's own would have been. A
  // failure shows in the open's error below.
  (void)make_folder_path(install_dir);
  auto install = open_folder(install_dir);
  if (!install) {
    return std::unexpected(FolderLockError{
        .kind = FolderLockError::Kind::other,
        .text = fmt::format("open {}: {}", install_dir.string(), os_error_text(install.error()))});
  }
  return std::move(*install);
}

std::expected<FolderLock, FolderLockError> FolderLock::acquire_at(int install_fd,
                                                                  const fs::path& install_dir) {
  struct stat folder {};
  if (::fstat(install_fd, &folder) != 0) return lock_error(install_dir, errno);
  // A work area root makes in another user's folder is theirs (make_dirs_below gives it); one
  // found there stays as it is, whoever's it is.
  auto work = make_dirs_below(install_fd, work_area_name, /*replace=*/true);
  if (!work) return lock_error(install_dir, work.error());
  const fs::path shown = install_dir / work_area_name / folder_lock_name;
  auto locked = lock_file_at(work->get(), folder_lock_name, folder_rules(folder), shown.string());
  if (!locked) return lock_error(install_dir, locked.error());
  if (!locked->fd) {
    const auto& pid = locked->holder;
    return std::unexpected(FolderLockError{
        .kind = FolderLockError::Kind::held,
        .text = pid ? fmt::format("install folder {} is in use by another Kelvaro updater (pid {})",
                                  install_dir.string(), *pid)
                    : fmt::format("install folder {} is in use by another Kelvaro updater",
                                  install_dir.string())});
  }
  return FolderLock(std::move(locked->fd));
}

}  // namespace kelvaro
