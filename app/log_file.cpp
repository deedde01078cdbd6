#include "app/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/folder_owner.h"
#include "base/home_folders.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/own_file.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "engine/config.h"

namespace kelvaro {

namespace {

constexpr const char* log_name = "updater.log";

// The log file of the folder, opened for appending after a large one was moved aside, or why
// it is not to be written. The folder and the file are taken as they stand, never through a
// link; a pipe in the file's place cannot hold the start (non-blocking: without a reader the
// open fails at once); and only a regular file with no other name of the user whose the
// folder's new entries are (owner_of_new_entries: this user, or for root under another user's
// home that user) is written, so that a run of root's appends to no file of anyone else's.
// Under another user's home, the folders are that user's own (HomeFolders).
Result<UniqueFd> open_log(const std::filesystem::path& logs_dir) {
  const HomeFolders home = HomeFolders::of_process();
  auto parent = home.open(logs_dir.parent_path(), /*make=*/true);
  if (!parent && parent.error().stopped()) return fail(parent.error().stop);
  if (!parent) {
    return fail(fmt::format("make {}: {}", logs_dir.parent_path().string(), parent.error().text()));
  }
  auto logs = make_dirs_below(parent->get(), logs_dir.filename().string());
  if (!logs) {
    return fail(fmt::format("open {}: {}", logs_dir.string(), os_error_text(logs.error())));
  }
  if (auto owners = home.check(logs->get(), logs_dir); !owners) return fail(owners.error().text());
  struct stat st {};
  if (::fstatat(logs->get(), log_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) >= log_rotate_bytes) {
    (void)::renameat(logs->get(), log_name, logs->get(), "updater.prev.log");
  }
  // Made afresh (and then given to the folder's owner), or the one that stands there.
  constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd(::openat(logs->get(), log_name, flags | O_CREAT | O_EXCL, 0666));
  if (fd) {
    give_to_folder_owner(logs->get(), fd.get());
  } else if (errno == EEXIST) {
    fd = UniqueFd(::openat(logs->get(), log_name, flags));
  }
  if (!fd) return fail(errno == ELOOP ? std::string("it is a symbolic link") : last_os_error());
  struct stat folder {};
  if (::fstat(fd.get(), &st) != 0 || ::fstat(logs->get(), &folder) != 0) {
    return fail(last_os_error());
  }
  // Root's run under another user's home writes that user's log, as that user's run would.
  if (auto why = unsound_own_file(st, owner_of_new_entries(folder).uid, /*root_may_own=*/false)) {
    return fail("it " + *why);
  }
  return fd;
}

}  // namespace

void open_log_file_in(const std::filesystem::path& logs_dir) {
  std::string refused;
  LogFile::open_once([&]() -> int {
    auto fd = open_log(logs_dir);
    if (!fd) {
      refused = std::move(fd.error());
      return -1;
    }
    return fd->release();
  });
  // Outside the log's lock, which every line takes; with no file, it reaches standard error.
  if (!refused.empty()) {
    log_warn("log file {} is not written: {}", (logs_dir / log_name).string(), refused);
  }
}

void open_log_file() {
  auto dir = updater_config_dir();
  if (!dir) return;
  open_log_file_in(*dir / "logs");
}

}  // namespace kelvaro
