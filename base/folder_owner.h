#pragma once

// Whose the entries are that a run makes in a folder. Root's run in a user's installation or
// under a user's home (sudo) gives what it makes there to that user, so that the user's own
// later runs can change and remove it as if they had made it themselves.

#include <sys/stat.h>
#include <sys/types.h>

namespace kelvaro {

struct EntryOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The owner and group new entries of the folder `folder` describes are to have: the folder's
// when the process runs as root and the folder is another user's, else the process's own.
EntryOwner owner_of_new_entries(const struct stat& folder);

// Gives the entry this run has just made in the open folder `dir`, open as `made`, to the
// owner owner_of_new_entries names: through the descriptor, never by a name, and only an
// entry that is still as the process made it: the process's, a folder with nothing in it
// (opened without following a link right after it was made), or a regular file with no other
// name (opened as it was created). Anything else put in its place meanwhile is left alone.
// Called before the entry's mode is set, since a change of owner clears the setuid and setgid
// bits. Errors leave the entry as it is: then it stays the process's, as before.
void give_to_folder_owner(int dir, int made);

}  // namespace kelvaro
