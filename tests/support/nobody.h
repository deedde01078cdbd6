#pragma once

// The other user of the tests that need one: nobody, whose uid is also its group's gid; and
// how a test makes a tree of files another user's.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kelvaro::test {

inline constexpr uid_t nobody_uid = 65534;
inline constexpr gid_t nobody_gid = 65534;

// Gives `folder` and everything below it (a link itself, never what it points at) to uid:gid.
// Empty when all went; else the first path that could not be given. Needs root.
inline std::string give_tree_to(const std::filesystem::path& folder, uid_t uid, gid_t gid) {
  std::string failed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0 && failed.empty()) failed = entry.path();
  }
  if (::chown(folder.c_str(), uid, gid) != 0 && failed.empty()) failed = folder;
  return failed;
}

}  // namespace kelvaro::test
