/*
 * Opens the install folder once and takes its lock through that same descriptor; a folder that
 * could not be opened is made at lock time, and its descriptor then replaces the stored error.
 */
#include "engine/install_folder.h"

#include <system_error>
#include <utility>

#include "base/no_follow.h"

namespace kelvaro {

namespace fs = std::filesystem;

InstallFolder InstallFolder::at(const fs::path& path) {
  InstallFolder folder(absolute_folder(path));
  folder.dir_ = open_folder(folder.path_);
  return folder;
}

std::expected<void, FolderLockError> InstallFolder::lock() {
  if (lock_) return {};
  if (!dir_) {
    auto made = make_install_folder(path_);
    if (!made) return std::unexpected(std::move(made.error()));
    dir_ = std::move(*made);
  }
  // dir_ keeps its descriptor when this fails, so a repeated lock() goes straight to the lock.
  auto taken = FolderLock::acquire_at(dir_->get(), path_);
  if (!taken) return std::unexpected(std::move(taken.error()));
  lock_ = std::move(*taken);
  return {};
}

fs::path absolute_folder(const fs::path& dir) {
  if (dir.is_absolute()) return dir;
  std::error_code ec;
  fs::path absolute = fs::absolute(dir, ec);
  return ec ? dir : absolute;
}

}  // namespace kelvaro
