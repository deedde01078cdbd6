#pragma once

// The walk of an install tree: every regular file with its relative path.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace kelvaro {

// One regular file found by walk_tree.
struct WalkEntry {
  // Path relative to the base of the walk, parts separated by "/", every backslash of a
  // name replaced by "/".
  std::string rel;
  // The listed folder joined with the entry's name.
  std::filesystem::path full;
  // The path relative to the open folder of a walk_tree_at, with the names as listed.
  std::string listed = {};
};

// Appends every regular file below `folder` to `out`, in the order the system lists them.
// `base` is the folder the relative paths start from (the folder itself when a walk starts);
// `skip_names` are names left out at the first level only. Symbolic links, devices, pipes
// and sockets fail the walk, and so does a relative path that is not valid UTF-8. On failure
// `out` keeps what was appended before it.
Status walk_tree(const std::filesystem::path& folder, const std::filesystem::path& base,
                 const std::vector<std::string>& skip_names, std::vector<WalkEntry>& out);

// walk_tree of the open folder `folder_fd` (left open), from its descriptor alone: `folder`
// names it in the texts and in every entry's `full`, and is the base of the relative paths.
Status walk_tree_at(int folder_fd, const std::filesystem::path& folder,
                    const std::vector<std::string>& skip_names, std::vector<WalkEntry>& out);

}  // namespace kelvaro
