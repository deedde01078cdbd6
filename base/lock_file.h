#pragma once

// The one way a lock file is taken: an exclusive flock on a regular file that belongs to the
// expected user, opened read-write without following a link. Both the single-instance lock
// and the install folder's lock are kept this way.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "base/no_follow.h"
#include "base/unique_fd.h"

namespace kelvaro {

// Whose the lock file is and who may hold it.
struct LockFileRules {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0600;  // 0660 when the owner's group shares the lock
  // A file of root's is sound too; root gives a file it makes to `owner`.
  bool root_may_own = false;
  // Whether the process (by pid) holding the lock is one that may; the file it holds is set
  // aside otherwise. Unset: every holder may.
  std::function<bool(long pid)> may_hold;
};

// The lock taken (`fd` set), or held by another process (`fd` empty, `holder` its pid where
// the system shows it).
struct LockFileState {
  UniqueFd fd;
  std::optional<long> holder;
};

// Takes the lock on the file `name` of the open folder `dir` without waiting, making the file
// (with the rules' mode) when missing. What stands in its place and is no regular file,
// belongs to another user or has more than one link, is set aside with a warning naming `shown`
// (the file's path), unless a process that may hold it holds it; so is a file held by a process
// that may not, and a file the owner may not open that no process holds. Owner and mode are set
// once the lock is held, on a file this call made or one with a single link. The errno when the
// file cannot be made, opened or locked.
OsResult<LockFileState> lock_file_at(int dir, const std::string& name, const LockFileRules& rules,
                                     const std::string& shown);

// The process holding a flock on the file `st` describes, from /proc/locks; none when it is not
// listed or its pid is not visible from here.
std::optional<long> flock_holder(const struct stat& st);

}  // namespace kelvaro
