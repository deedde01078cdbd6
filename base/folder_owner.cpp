#include "base/folder_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/folder_chain.h"
#include "base/unique_fd.h"

namespace kelvaro {

namespace {

// Whether the open folder `dir` holds no entry. Read through an opening of its own, so that
// the caller's descriptor keeps its read position. False when it cannot be read.
bool holds_nothing(int dir) {
  UniqueFd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return false;
  auto listing = list_entries(own.get());
  return listing && listing->error == 0 && listing->entries.empty();
}

}  // namespace

EntryOwner owner_of_new_entries(const struct stat& folder) {
  // Only root may give a file away; any other user's entries are its own.
  if (::geteuid() == 0 && folder.st_uid != 0) return {folder.st_uid, folder.st_gid};
  return {::geteuid(), ::getegid()};
}

void give_to_folder_owner(int dir, int made) {
  if (::geteuid() != 0) return;
  struct stat folder {};
  if (::fstat(dir, &folder) != 0) return;
  const EntryOwner owner = owner_of_new_entries(folder);
  if (owner.uid == 0) return;
  struct stat entry {};
  if (::fstat(made, &entry) != 0 || entry.st_uid != 0) return;
  // Only what root has just made goes: a folder as it was made, empty (not one of root's that
  // the folder's owner renamed over it, with its files), and a regular file of one name (not
  // a hard link to one of root's).
  if (S_ISDIR(entry.st_mode) ? !holds_nothing(made)
                             : !S_ISREG(entry.st_mode) || entry.st_nlink != 1) {
    return;
  }
  (void)::fchown(made, owner.uid, owner.gid);
}

}  // namespace kelvaro
