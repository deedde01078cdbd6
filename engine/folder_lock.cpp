#include "engine/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/no_follow.h"
#include "base/small_file.h"
#include "engine/work_area.h"
#include "format/validate_manifest.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t proc_locks_limit = std::uint64_t{16} << 20;

// The process that holds the flock on the file `st` describes, as the kernel lists it in
// /proc/locks ("1: FLOCK  ADVISORY  WRITE {pid} {major}:{minor}:{inode} 0 EOF", the device
// numbers in hex); none when it is not listed or its pid is not visible from here.
std::optional<long> flock_holder(const struct stat& st) {
  // One line per lock of the whole system; the cap only keeps memory bounded.
  auto listing = read_small_file("/proc/locks", proc_locks_limit, Links::follow);
  if (!listing) return std::nullopt;
  const std::string file = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev),
                                       static_cast<unsigned long long>(st.st_ino));
  for (const std::string_view line : split_at_char(*listing, '\n')) {
    std::vector<std::string_view> fields;
    for (const std::string_view field : split_at_char(line, ' ')) {
      if (!field.empty()) fields.push_back(field);
    }
    if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != file) continue;
    long pid = 0;
    const auto [end, error] =
        std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), pid);
    if (error == std::errc{} && end == fields[4].data() + fields[4].size() && pid > 0) return pid;
  }
  return std::nullopt;
}

std::unexpected<FolderLockError> lock_error(const fs::path& install_dir, int errnum) {
  return std::unexpected(FolderLockError{
      false, fmt::format("lock {}: {}", (work_dir(install_dir) / folder_lock_name).string(),
                         os_error_text(errnum))});
}

}  // namespace

std::expected<FolderLock, FolderLockError> FolderLock::acquire(const fs::path& install_dir) {
  std::error_code ec;
  fs::create_directories(install_dir, ec);  // a fresh installation starts with no folder
  auto install = open_folder(install_dir);
  if (!install) {
    return std::unexpected(FolderLockError{
        false, fmt::format("open {}: {}", install_dir.string(), os_error_text(install.error()))});
  }
  auto work = make_dirs_below(install->get(), work_dir_name, /*replace=*/true);
  if (!work) return lock_error(install_dir, work.error());
  const int work_fd = work->get();
  // A few rounds: whatever stands in the file's place goes first, and a file replaced between
  // its opening and its locking is opened again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat entry {};
    if (::fstatat(work_fd, folder_lock_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(entry.st_mode)) {
      if (const int removed = remove_tree_at(work_fd, folder_lock_name); removed != 0) {
        return lock_error(install_dir, removed);
      }
    }
    UniqueFd fd(::openat(work_fd, folder_lock_name,
                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!fd) {
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO) continue;
      return lock_error(install_dir, errno);
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return lock_error(install_dir, errno);
    if (!S_ISREG(opened.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return lock_error(install_dir, errno);
      const auto pid = flock_holder(opened);
      return std::unexpected(FolderLockError{
          true, pid ? fmt::format("install folder {} is in use by another Kelvaro updater (pid {})",
                                  install_dir.string(), *pid)
                    : fmt::format("install folder {} is in use by another Kelvaro updater",
                                  install_dir.string())});
    }
    struct stat now {};
    if (::fstatat(work_fd, folder_lock_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
      return FolderLock(std::move(fd), install_dir);
    }
  }
  return lock_error(install_dir, ELOOP);
}

}  // namespace kelvaro
