#pragma once

// Removing a tree whose files are large, on a file system where an unlink waits for the device
// (one mounted with `discard` frees each file's blocks before the unlink returns): the waits of
// several files overlap when the files go on several threads.

#include <string_view>

#include "base/result.h"

namespace kelvaro {

// remove_tree_below, with the files of the tree (every entry that is no folder) unlinked on
// every core first, none of them off the file system of `dir`. The folders, and whatever the
// first pass left (an entry changed meanwhile, anything on another file system), then go as
// remove_tree_below removes them, with its result.
OsStatus remove_tree_below_in_parallel(int dir, std::string_view rel);

}  // namespace kelvaro
