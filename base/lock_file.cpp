#include "base/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/log.h"
#include "base/own_file.h"
#include "base/small_file.h"

namespace kelvaro {

namespace {

constexpr std::uint64_t proc_locks_limit = std::uint64_t{16} << 20;

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find(' ');
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return fields;
}

// Why the entry may not serve as the lock file, none when it may.
std::optional<std::string> unsound(const struct stat& st, const LockFileRules& rules) {
  return unsound_own_file(st, rules.owner, rules.root_may_own);
}

// The pid of the process holding a flock on the file `st` describes, 0 when the lock is listed
// but its holder is not visible from here; none when it is not listed.
std::optional<long> flock_listed(const struct stat& st) {
  // One line per lock of the whole system; the cap only keeps memory bounded.
  auto listing = read_small_file("/proc/locks", proc_locks_limit, Links::follow);
  if (!listing) return std::nullopt;
  // "1: FLOCK  ADVISORY  WRITE {pid} {major}:{minor}:{inode} 0 EOF", the device numbers in hex.
  const std::string file = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev),
                                       static_cast<unsigned long long>(st.st_ino));
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto fields = fields_of(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != file) continue;
    long pid = 0;
    const auto [last, error] =
        std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), pid);
    const bool whole = error == std::errc{} && last == fields[4].data() + fields[4].size();
    return whole && pid > 0 ? pid : 0;
  }
  return std::nullopt;
}

bool holder_may_hold(const struct stat& st, const LockFileRules& rules) {
  const auto holder = flock_holder(st);
  return !holder || !rules.may_hold || rules.may_hold(*holder);
}

// Gives the lock file this run made to its owner with its mode; a file someone could open for
// reading would let that one hold the lock. A file found there that has no other name gets the
// mode when it is the owner's; one of root's stays as it is (it may be any file of root's that
// the folder's owner renamed into the lock's place), and the owner's own run sets it aside.
// Errors leave it as it is: the owner check decides.
void conform(int fd, const struct stat& st, const LockFileRules& rules, bool created) {
  if (!created && st.st_uid != rules.owner) return;
  if (::geteuid() == 0 && st.st_uid != rules.owner) (void)::fchown(fd, rules.owner, rules.group);
  if ((st.st_mode & 07777) != rules.mode) (void)::fchmod(fd, rules.mode);
}

int set_aside(int dir, const std::string& name, const std::string& shown, const std::string& why) {
  log_warn("lock file {} {}; setting it aside", shown, why);
  const OsStatus removed = remove_tree_at(dir, name, StayOn{dir});
  return removed || removed.error() == ENOENT ? 0 : removed.error();
}

// Opens the lock file read-write, never through a link, making it when missing; `created`
// tells whether this call made it. Non-blocking, so that a pipe put there between the look and
// the open cannot hold us.
OsResult<UniqueFd> open_lock_file(int dir, const std::string& name, const LockFileRules& rules,
                                  bool& created) {
  constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd(::openat(dir, name.c_str(), flags | O_CREAT | O_EXCL, rules.mode));
  created = static_cast<bool>(fd);
  if (!fd && errno == EEXIST) fd = UniqueFd(::openat(dir, name.c_str(), flags));
  if (!fd) return std::unexpected(errno);
  return fd;
}

}  // namespace

std::optional<long> flock_holder(const struct stat& st) {
  const auto pid = flock_listed(st);
  if (pid && *pid > 0) return pid;
  return std::nullopt;
}

OsResult<LockFileState> lock_file_at(int dir, const std::string& name, const LockFileRules& rules,
                                     const std::string& shown) {
  // A few rounds: whatever stands in the file's place goes first, and a file replaced between
  // its opening and its locking is opened again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat entry {};
    if (::fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
      if (auto why = unsound(entry, rules)) {
        // Made by another user who may hold the lock (a member of a sharing group) and held
        // now: replacing it would let two holders in.
        const auto holder = S_ISREG(entry.st_mode) ? flock_holder(entry) : std::nullopt;
        if (holder && (!rules.may_hold || rules.may_hold(*holder))) {
          return LockFileState{UniqueFd{}, holder};
        }
        if (const int removed = set_aside(dir, name, shown, *why); removed != 0) {
          return std::unexpected(removed);
        }
      }
    }
    bool created = false;
    auto opened_fd = open_lock_file(dir, name, rules, created);
    if (!opened_fd) {
      const int error = opened_fd.error();
      if (error == ELOOP || error == EISDIR || error == ENXIO || error == ENOENT) continue;
      if (error != EACCES || ::geteuid() != rules.owner) return std::unexpected(error);
      // A file in the owner's place that the owner may not open (root's, left 0600 by an older
      // run): the owner's own run removes it unless someone holds it.
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (const auto pid = flock_listed(st)) {
        return LockFileState{UniqueFd{}, *pid > 0 ? pid : std::nullopt};
      }
      if (const int removed = set_aside(dir, name, shown,
                                        fmt::format("cannot be opened: {}", os_error_text(error)));
          removed != 0) {
        return std::unexpected(removed);
      }
      continue;
    }
    UniqueFd fd = std::move(*opened_fd);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(errno);
    if (unsound(opened, rules)) continue;
    // flock, not a record lock: it belongs to this open file, so the process's other
    // descriptors cannot drop it, and a second attempt in this process is refused too.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return std::unexpected(errno);
      const auto holder = flock_holder(opened);
      if (holder_may_hold(opened, rules)) return LockFileState{UniqueFd{}, holder};
      struct stat now {};
      if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_ino == opened.st_ino && now.st_dev == opened.st_dev) {
        const int removed =
            set_aside(dir, name, shown, fmt::format("is held by pid {}, who may not", *holder));
        if (removed != 0) return std::unexpected(removed);
      }
      continue;
    }
    // Only the file that still stands in the lock's place is the lock; its owner and mode are
    // set once it is held, and only on a file that is nothing else.
    struct stat now {};
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
      if (created || now.st_nlink == 1) conform(fd.get(), opened, rules, created);
      return LockFileState{std::move(fd), std::nullopt};
    }
  }
  return std::unexpected(ELOOP);
}

}  // namespace kelvaro
