#include "base/folder_owner.h"

#include <unistd.h>

namespace kelvaro {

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
  // A file with a second name is some other file as well (a hard link to one of root's).
  if (!S_ISDIR(entry.st_mode) && entry.st_nlink != 1) return;
  (void)::fchown(made, owner.uid, owner.gid);
}

}  // namespace kelvaro
