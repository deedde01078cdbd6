#pragma once

// The folders of a descent into a tree, from its top down to the folder being read, for walks
// and removals that go as deep as the tree does: each folder is opened from its parent, only the
// deepest few stay open, and one closed on the way down is opened again from its child's ".."
// on the way back up, checked to be the same folder. So a tree of any depth costs a few
// descriptors and memory in proportion to its depth, and no recursion.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/no_follow.h"
#include "base/unique_fd.h"

namespace kelvaro {

// One entry of a listed folder: its name and the type the listing gave (DT_UNKNOWN where the
// file system tells none).
struct ListedEntry {
  std::string name;
  unsigned char type = 0;
};

// The entries of a folder, "." and ".." left out, all read before anything changes, and the
// errno that ended the reading early (0 when none): the entries read before it are kept.
struct FolderListing {
  std::vector<ListedEntry> entries;
  int error = 0;
};

// The listing of the folder `dir`, opened just now and not read since: it is read through a
// duplicate, which shares the read position. Fails when no listing could be started.
OsResult<FolderListing> list_entries(int dir);

class FolderChain {
 public:
  bool empty() const { return levels_.empty(); }
  // Folders entered and not left: 1 for the top alone.
  std::size_t depth() const { return levels_.size(); }
  // The deepest folder, always open; only while not empty.
  int current() const { return levels_.back().fd.get(); }

  // Goes down into `folder`, an open folder below the current one (or the top).
  OsStatus enter(UniqueFd folder);
  // Goes back up to the parent of the current folder; ESTALE when the parent, opened again,
  // is no longer the folder it was (the tree moved meanwhile). After a failure the chain is of
  // no further use.
  OsStatus leave();

 private:
  struct Level {
    UniqueFd fd;  // closed for the shallower levels of a deep descent
    dev_t device;
    ino_t inode;
  };
  std::vector<Level> levels_;
  std::size_t first_open_ = 0;  // the open levels are those from here on
};

}  // namespace kelvaro
