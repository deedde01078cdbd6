#include "engine/install_folder.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/no_follow.h"
#include "engine/apply_journal.h"
#include "engine/locate.h"
#include "engine/pipeline.h"

namespace kelvaro {

namespace fs = std::filesystem;

InstallFolder InstallFolder::at(const fs::path& path) {
  InstallFolder folder(absolute_folder(path));
  if (auto opened = open_folder(folder.path_)) {
    folder.dir_ = std::move(*opened);
  } else {
    folder.open_error_ = opened.error();
  }
  return folder;
}

std::expected<void, FolderLockError> InstallFolder::take_lock() {
  if (lock_) return {};
  if (!dir_) {
    auto made = make_install_folder(path_);
    if (!made) return std::unexpected(std::move(made.error()));
    dir_ = std::move(*made);
  }
  auto taken = FolderLock::acquire_at(dir_.get(), path_);
  if (!taken) return std::unexpected(std::move(taken.error()));
  lock_ = std::move(*taken);
  return {};
}

std::expected<void, FolderLockError> InstallFolder::lock() {
  if (lock_) return {};
  if (auto taken = take_lock(); !taken) return taken;
  if (auto recovered = recover_interrupted_apply(*this); !recovered) {
    lock_.reset();
    return std::unexpected(FolderLockError{false, std::move(recovered.error()), false});
  }
  return {};
}

Status InstallFolder::recover_if_unlocked() {
  if (lock_ || !has_apply_journal_entry(dir_.get())) return {};
  if (auto taken = take_lock(); !taken) {
    if (taken.error().held) {
      log_info("an update is in progress in {}; checking it as it is ({})", path_.string(),
               taken.error().text);
    } else {
      log_info(
          "the interrupted update in {} cannot be recovered from here; checking it as it "
          "is ({})",
          path_.string(), taken.error().text);
    }
    return {};
  }
  auto recovered = recover_interrupted_apply(*this);
  lock_.reset();
  return recovered;
}

}  // namespace kelvaro
