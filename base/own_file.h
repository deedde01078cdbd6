#pragma once

// The check of a file that a run, perhaps root's over folders other users may write, keeps
// writing to: the lock files and the log file.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace kelvaro {

// Why the file `st` describes is not one to write to, none when it is: it is no regular file,
// belongs to a user other than `owner` (or root, when `root_may_own`), or has more than one
// name. The texts have no subject: "is no regular file", "belongs to uid {}", "has {} links".
std::optional<std::string> unsound_own_file(const struct stat& st, uid_t owner, bool root_may_own);

}  // namespace kelvaro
