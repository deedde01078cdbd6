#pragma once

// Paths below an open folder, resolved one component at a time without following symbolic
// links: whatever links lie below the folder, nothing done through these calls leaves it.
// Relative paths are "/"-separated; an empty one names the folder itself.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace kelvaro {

// The file system a file lies on: its device, and its mount where the kernel tells. Bind mounts
// share a device but not a mount; subvolumes share a mount but not a device.
struct FileSystemId {
  std::uint64_t device = 0;
  std::uint64_t mount = 0;
  bool operator==(const FileSystemId&) const = default;
};

// The file system of the open file `fd`.
OsResult<FileSystemId> file_system_of(int fd);

// The open folder whose file system a call below it never leaves, as `StayOn{folder_fd}`: a
// folder on the way that lies on another one (a mount point, a bind mount, a subvolume) is
// never passed.
struct StayOn {
  int folder;
};

// Whether two entries are one: the same device and inode, whatever names or bind mounts lead
// to them.
inline bool same_entry(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The parent part and the last component of a relative path: "a/b/c" gives "a/b" and "c",
// "c" gives "" and "c".
std::pair<std::string_view, std::string_view> split_last(std::string_view rel);

// Opens a folder by its path, the path's own links followed (the folder a user names).
OsResult<UniqueFd> open_folder(const std::filesystem::path& path);

// The folder `rel` below `dir`. A link or a file on the way gives ELOOP or ENOTDIR, a
// missing component ENOENT, a "." or ".." component EINVAL.
OsResult<UniqueFd> open_dir_below(int dir, std::string_view rel);
// The same, each folder on the way (`dir` too) on the file system of `home`, else EXDEV.
OsResult<UniqueFd> open_dir_below(int dir, std::string_view rel, StayOn home);

// The same, creating missing folders (mode 0777 before the umask), each given to the owner of
// the folder it is made in (give_to_folder_owner). With `replace`, an entry that is no folder
// where a folder belongs (a link, a file) is removed, itself, and a folder made in its place.
OsResult<UniqueFd> make_dirs_below(int dir, std::string_view rel, bool replace = false);

// The folder at `path`, made with its missing parents: the part that exists is opened by its
// path (its links followed, as for open_folder), each missing folder below it is made and
// entered without following a link, and is given to the owner of the folder it is made in
// (give_to_folder_owner), as make_dirs_below does.
OsResult<UniqueFd> make_folder_path(const std::filesystem::path& path);

// The metadata of the entry `rel` below `dir`; the entry itself is not followed either.
OsResult<struct stat> lstat_below(int dir, std::string_view rel);
// The same, the folders on the way on the file system of `home`, else EXDEV; the entry itself
// may be a mount point (a removal through remove_tree_at keeps it).
OsResult<struct stat> lstat_below(int dir, std::string_view rel, StayOn home);

// Opens the entry `rel` below `dir` with `flags` (O_NOFOLLOW and O_CLOEXEC added), so a
// link at the end gives ELOOP.
OsResult<UniqueFd> open_below(int dir, std::string_view rel, int flags, mode_t mode = 0);

// Renames the entry `from` to `to`, both below `dir`; `to`'s folder must exist.
OsStatus rename_below(int dir, std::string_view from, std::string_view to);

// Gives the entry `from` the second name `to` (a hard link), both below `dir`, the entry
// itself and not what a link points at; `to`'s folder must exist.
OsStatus link_below(int dir, std::string_view from, std::string_view to);

// Removes the entry `rel` below `dir` when it is no folder.
OsStatus unlink_below(int dir, std::string_view rel);

// The open folder `dir` opened once more, with a read position of its own: a listing read
// through it neither moves nor is moved by another listing of the same folder (a duplicated
// descriptor would share one position, so a second listing would find nothing).
OsResult<UniqueFd> reopen_folder(int dir);

// The names in the open folder `dir`, "." and ".." left out, all read before the caller
// changes anything (removing entries while a listing is read could skip some).
OsResult<std::vector<std::string>> list_folder(int dir);

// Removes the entry `name` of the folder `dir` with everything below it, never following a
// link (a link is removed itself) and never leaving the file system of `home` (the folder the
// tree belongs to): a folder on another file system (a mount point, a bind mount, a subvolume)
// stays with everything in it, is named in a warning, and makes the removal give EBUSY, after
// everything else has gone (the error of a mount point, so callers retry as for any busy file);
// so does the entry when `dir` itself is on another file system. Any depth of tree takes a few
// descriptors and no recursion. Done also when there was nothing; else the errno.
OsStatus remove_tree_at(int dir, const std::string& name, StayOn home);
// remove_tree_at(dir, name, StayOn{dir}) entering only folders of `owner`'s: a folder of another
// user's (root's too) stays with all it holds, named in a warning, as one on another file system
// does.
OsStatus remove_owned_tree_at(int dir, const std::string& name, uid_t owner);
// remove_tree_at for the entry `rel` below `dir`, which is the home: a missing folder on the
// way is no error, one on another file system is kept as a mount point inside the tree is.
OsStatus remove_tree_below(int dir, std::string_view rel);
// remove_tree_at for a path of the file system (its parent's own links followed), the parent
// being the home.
OsStatus remove_tree(const std::filesystem::path& path);

// Which mounted file system the entry `name` of `dir` lies on (the mount id where the kernel
// gives one, else the device), without following a link.
OsResult<std::uint64_t> mount_of(int dir, const std::string& name);

// The folders along one relative path below a root, kept open, so that a pass over sorted
// paths opens each folder once.
class FolderCursor {
 public:
  explicit FolderCursor(int root) : root_(root) {}

  // The folder `rel` below the root, borrowed until the next call; errors as open_dir_below.
  OsResult<int> open(std::string_view rel);

 private:
  int root_;
  std::vector<std::string> names_;
  std::vector<UniqueFd> fds_;
};

}  // namespace kelvaro
