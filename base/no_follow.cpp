/*
 * Opens, makes, renames, links, lists and removes entries below an already open folder. A relative
 * path is split by components, which refuses "." and "..", and walk_down then goes down one folder
 * at a time through step, without following links. Calls on a single entry split off its last
 * name, open the parent this way and act on the name relative to that descriptor. Removal goes
 * depth first and stays on one file system: meet settles each entry and remove_entry keeps the
 * stack of open folders.
 */
#include "base/no_follow.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/folder_chain.h"
#include "base/folder_owner.h"
#include "base/home_folders.h"
#include "base/log.h"

namespace kelvaro {

namespace {

// With these flags a link or a file in a folder's place fails with ELOOP or ENOTDIR, the two codes
// step and meet look for.
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The non-empty components of a relative path, or none when one is "." or "..".
std::optional<std::vector<std::string_view>> components(std::string_view rel) {
  std::vector<std::string_view> parts;
  // Doubled and trailing slashes add nothing: "a//b/" gives "a" and "b". An empty path gives an
  // empty list, which walk_down takes as the start folder itself.
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return parts;
}

// The walk returns a descriptor its caller owns, so it starts from a duplicate; otherwise an empty
// path would hand out, and later close, the caller's own `dir`.
OsResult<UniqueFd> dup_dir(int dir) {
  UniqueFd fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// One step down: the folder `name` of `dir`, made when missing (and `make`), a non-folder in
// its place replaced (when `replace`).
OsResult<UniqueFd> step(int dir, const std::string& name, bool make, bool replace) {
  bool made = false;
  // Three passes cover the longest plain case: the first unlinks a file in the way, the second
  // makes the folder, the third opens it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(::openat(dir, name.c_str(), dir_flags));
    if (fd) {
      if (made) give_to_folder_owner(dir, fd.get());
      return fd;
    }
    const int error = errno;
    // Only the opening right after the mkdirat can be of the folder it made.
    made = false;
    if (error == ENOENT && make) {
      made = ::mkdirat(dir, name.c_str(), 0777) == 0;
      // EEXIST means another process made the entry first. The next pass opens it, but `made`
      // stays false, so its ownership is left alone.
      if (!made && errno != EEXIST) return std::unexpected(errno);
      continue;
    }
    if ((error == ELOOP || error == ENOTDIR) && replace) {
      // Without AT_REMOVEDIR this cannot remove a folder, so one that has just taken the entry's
      // place is not lost.
      if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno);
      continue;
    }
    return std::unexpected(error);
  }
  return std::unexpected(ELOOP);  // the entry keeps changing under us
}

// Each folder reached (the start too) checked to be on `home` when one is given.
OsResult<UniqueFd> walk_down(int dir, std::string_view rel, bool make, bool replace,
                             const FileSystemId* home = nullptr) {
  const auto parts = components(rel);
  if (!parts) return std::unexpected(EINVAL);
  auto current = dup_dir(dir);
  // Runs once more than there are parts, so that the last folder is checked too: "a/b" checks the
  // start, then "a", then "b", and returns in the third round.
  for (std::size_t i = 0;; ++i) {
    if (!current) return current;
    if (home) {
      auto here = file_system_of(current->get());
      if (!here) return std::unexpected(here.error());
      // remove_tree_below tells this code from other failures and reports it as a folder that was
      // kept.
      if (*here != *home) return std::unexpected(EXDEV);
    }
    if (i == parts->size()) return current;
    current = step(current->get(), std::string((*parts)[i]), make, replace);
  }
}

OsResult<FileSystemId> home_of(StayOn home) {
  return file_system_of(home.folder);
}

// The path of the entry `name` of the open folder `dir`, for a log line only.
std::string shown_path(int dir, const std::string& name) {
  std::error_code ec;
  const auto folder = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", dir), ec);
  return ec ? name : (folder / name).string();
}

}  // namespace

OsResult<FileSystemId> file_system_of(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0) return std::unexpected(errno);
  // The major number fills the upper 32 bits: major 8, minor 1 gives 0x800000001. The mount is 0
  // when the kernel does not report one, and bind mounts of one device then look alike.
  return FileSystemId{
      .device = (static_cast<std::uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor,
      .mount = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0};
}

// "a/b/c" gives "a/b" and "c", and "c" gives an empty parent, meaning the start folder. "a/" gives
// an empty name, which the callers here refuse with EINVAL.
std::pair<std::string_view, std::string_view> split_last(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view{}, rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// There is no O_NOFOLLOW here, so links in `path` are followed, the last component included.
OsResult<UniqueFd> open_folder(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

OsResult<UniqueFd> open_dir_below(int dir, std::string_view rel) {
  return walk_down(dir, rel, false, false);
}

OsResult<UniqueFd> open_dir_below(int dir, std::string_view rel, StayOn home) {
  auto id = home_of(home);
  if (!id) return std::unexpected(id.error());
  return walk_down(dir, rel, false, false, &*id);
}

OsResult<UniqueFd> make_dirs_below(int dir, std::string_view rel, bool replace) {
  return walk_down(dir, rel, true, replace);
}

// Climbs until a folder opens, collecting the missing names deepest first, then makes them below
// it. When only /srv exists, /srv/a/b fails twice with ENOENT, collects "b" and "a", and has "a/b"
// made below /srv.
OsResult<UniqueFd> make_folder_path(const std::filesystem::path& path) {
  // Normalising takes out "." and inner ".." components, which make_dirs_below would refuse with
  // EINVAL.
  const std::filesystem::path folder = path.lexically_normal();
  std::filesystem::path existing = folder;
  std::vector<std::filesystem::path> missing;
  for (;;) {
    // The parent of a relative name such as "a" is the empty path, which stands for the current
    // folder.
    auto fd = open_folder(existing.empty() ? std::filesystem::path(".") : existing);
    if (fd || fd.error() != ENOENT || !existing.has_relative_path()) {
      if (!fd || missing.empty()) return fd;
      std::string rel;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!rel.empty()) rel += '/';
        rel += it->native();
      }
      return make_dirs_below(fd->get(), rel);
    }
    // A path ending in a slash has no filename, and its parent_path only drops the slash, so that
    // round adds no name.
    if (existing.has_filename()) missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
}

namespace {

OsResult<struct stat> lstat_in(OsResult<UniqueFd> folder, std::string_view name) {
  if (!folder) return std::unexpected(folder.error());
  struct stat st {};
  if (::fstatat(folder->get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(errno);
  }
  return st;
}

// The last name does not pass through components, so it needs its own check. It cannot hold a
// slash, as split_last cuts at the last one.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

OsResult<struct stat> lstat_below(int dir, std::string_view rel) {
  const auto [parent, name] = split_last(rel);
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  return lstat_in(open_dir_below(dir, parent), name);
}

OsResult<struct stat> lstat_below(int dir, std::string_view rel, StayOn home) {
  const auto [parent, name] = split_last(rel);
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  return lstat_in(open_dir_below(dir, parent, home), name);
}

OsResult<UniqueFd> open_below(int dir, std::string_view rel, int flags, mode_t mode) {
  const auto [parent, name] = split_last(rel);
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  auto folder = open_dir_below(dir, parent);
  if (!folder) return folder;
  // O_NOFOLLOW is added whatever the caller passes, so a link as the last component is not
  // followed. `mode` matters only when `flags` create a file.
  UniqueFd fd(
      ::openat(folder->get(), std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  return fd;
}

namespace {

// Runs `call` (an *at system call giving 0 or -1) on the folders of `from` and `to` below
// `dir` and their last components.
template <class Call>
OsStatus between_below(int dir, std::string_view from, std::string_view to, Call call) {
  const auto [from_parent, from_name] = split_last(from);
  const auto [to_parent, to_name] = split_last(to);
  if (from_name.empty() || to_name.empty()) return std::unexpected(EINVAL);
  // Both parents are held open before the call, so renaming a folder above them in the meantime
  // cannot lead it elsewhere.
  auto source = open_dir_below(dir, from_parent);
  if (!source) return std::unexpected(source.error());
  auto target = open_dir_below(dir, to_parent);
  if (!target) return std::unexpected(target.error());
  return os_call_status(call(source->get(), std::string(from_name).c_str(), target->get(),
                             std::string(to_name).c_str()));
}

}  // namespace

OsStatus rename_below(int dir, std::string_view from, std::string_view to) {
  return between_below(dir, from, to,
                       [](int from_dir, const char* from_name, int to_dir, const char* to_name) {
                         // A file already at `to` is replaced in one step.
                         return ::renameat(from_dir, from_name, to_dir, to_name);
                       });
}

OsStatus link_below(int dir, std::string_view from, std::string_view to) {
  return between_below(dir, from, to,
                       [](int from_dir, const char* from_name, int to_dir, const char* to_name) {
                         // Unlike the rename, this fails with EEXIST when `to` exists. With flags
                         // of 0, a symbolic link is itself linked, not what it points to.
                         return ::linkat(from_dir, from_name, to_dir, to_name, 0);
                       });
}

OsStatus unlink_below(int dir, std::string_view rel) {
  const auto [parent, name] = split_last(rel);
  if (name.empty()) return std::unexpected(EINVAL);
  auto folder = open_dir_below(dir, parent);
  if (!folder) return std::unexpected(folder.error());
  return os_call_status(::unlinkat(folder->get(), std::string(name).c_str(), 0));
}

OsResult<UniqueFd> reopen_folder(int dir) {
  // Opening "." gives a read position of its own. A duplicate would share that of `dir`, and a
  // second listing would start where the first one ended.
  UniqueFd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

OsResult<std::vector<std::string>> list_folder(int folder) {
  auto fresh = reopen_folder(folder);
  if (!fresh) return std::unexpected(fresh.error());
  auto listing = list_entries(fresh->get());
  if (!listing) return std::unexpected(listing.error());
  // Names that came with an error are dropped, so callers get a complete list or none.
  if (listing->error != 0) return std::unexpected(listing->error);
  std::vector<std::string> names;
  names.reserve(listing->entries.size());
  for (auto& entry : listing->entries) names.push_back(std::move(entry.name));
  return names;
}

namespace {

void warn_kept(int dir, const std::string& name, std::string_view why) {
  log_warn("not removing {}: {}", shown_path(dir, name), why);
}

// What a removal met at one entry: done with it (0 or the errno, EBUSY for a folder kept on
// another file system), or a folder to empty first.
struct Met {
  int error = 0;
  UniqueFd folder = {};
};

// Unlinking comes first and settles files and links without opening them. Only what unlinkat
// refuses with EISDIR or EPERM is opened as a folder and checked. An entry that has vanished
// meanwhile counts as removed.
Met meet(int dir, const std::string& name, const FileSystemId& home, std::optional<uid_t> owner) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno != EISDIR && errno != EPERM) return {errno};
    UniqueFd folder(::openat(dir, name.c_str(), dir_flags));
    if (!folder) {
      if (errno == ENOENT) return {};
      if (errno == ELOOP || errno == ENOTDIR) continue;  // no folder any more: unlink again
      return {errno};
    }
    // Asked of the open descriptor, not the name, so the folder checked is the very one
    // remove_entry goes on to empty.
    auto own = file_system_of(folder.get());
    if (!own) return {own.error()};
    if (*own != home) {
      warn_kept(dir, name, "another file system is mounted there");
      return {EBUSY};
    }
    // Only folders come this far, so the owner is not asked of files and links, which were
    // unlinked above.
    if (owner) {
      struct stat st {};
      if (::fstat(folder.get(), &st) != 0) return {errno};
      if (st.st_uid != *owner) {
        warn_kept(dir, name, not_the_home_owners("it", st.st_uid, *owner));
        return {EBUSY};
      }
    }
    return {0, std::move(folder)};
  }
  return {ELOOP};
}

// A folder being emptied: its names, listed before any goes, the next one, and whether one of
// them was kept.
struct Emptying {
  std::vector<std::string> names;
  std::size_t next = 0;
  bool kept_mount = false;
};

// remove_tree_at for an entry of a folder on the file system `home`, depth first. A folder on
// another file system is never entered: it stays with all it holds, and the folders above it
// give EBUSY, as a mount point does, once the rest of what they hold is gone.
int remove_entry(int dir, const std::string& name, const FileSystemId& home,
                 std::optional<uid_t> owner = std::nullopt) {
  Met top = meet(dir, name, home, owner);
  if (!top.folder) return top.error;
  // Kept on the heap instead of recursing, so a deep tree cannot exhaust the call stack. chain and
  // levels grow and shrink together, and their last entries stand for the same folder.
  FolderChain chain;
  std::vector<Emptying> levels;
  const auto enter = [&](UniqueFd folder) {
    auto names = list_folder(folder.get());
    if (!names) return names.error();
    if (auto entered = chain.enter(std::move(folder)); !entered) return entered.error();
    levels.push_back({std::move(*names)});
    return 0;
  };
  if (const int error = enter(std::move(top.folder)); error != 0) return error;
  for (;;) {
    if (Emptying& level = levels.back(); level.next < level.names.size()) {
      // `next` moves on before the child is entered, so once the child is empty its name is found
      // at names[next - 1].
      Met met = meet(chain.current(), level.names[level.next++], home, owner);
      if (met.folder) {
        // enter adds to `levels`, which may move its elements, so `level` must not be used after
        // this call.
        if (const int error = enter(std::move(met.folder)); error != 0) return error;
      } else if (met.error == EBUSY) {
        level.kept_mount = true;  // the rest still goes
      } else if (met.error != 0) {
        // An error other than EBUSY ends the whole removal, and what has not been reached yet
        // stays.
        return met.error;
      }
      continue;
    }
    // Emptied but for what was kept: the folder goes from its parent.
    const bool kept = levels.back().kept_mount;
    // Dropped before the parent is looked up, so that levels.back() is then the parent. With "t"
    // holding "a", emptying "a" leaves t's level on top with `next` at 1, and names[0] is "a";
    // when "t" is empty no level is left, and `name` goes from `dir`.
    levels.pop_back();
    if (auto left = chain.leave(); !left) return left.error();
    const int parent = levels.empty() ? dir : chain.current();
    const std::string& own = levels.empty() ? name : levels.back().names[levels.back().next - 1];
    int error = kept ? EBUSY : 0;
    // A folder with something kept in it is not tried, as it cannot be empty. ENOENT counts as
    // removed.
    if (!kept && ::unlinkat(parent, own.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      error = errno;
    }
    if (levels.empty()) return error;
    // Covers both a folder that kept something and one whose own removal gave EBUSY. The mark goes
    // up one level at a time, while siblings are still removed.
    if (error == EBUSY) {
      levels.back().kept_mount = true;
    } else if (error != 0) {
      return error;
    }
  }
}

}  // namespace

OsStatus remove_tree_at(int dir, const std::string& name, StayOn home) {
  auto own = file_system_of(home.folder);
  if (!own) return std::unexpected(own.error());
  auto here = file_system_of(dir);
  if (!here) return std::unexpected(here.error());
  // meet compares only the folders it opens, so without this check a plain file in a `dir` on
  // another file system would be unlinked.
  if (*here != *own) {
    warn_kept(dir, name, "it is on another file system");
    return std::unexpected(EBUSY);
  }
  return os_status(remove_entry(dir, name, *own));
}

OsStatus remove_owned_tree_at(int dir, const std::string& name, uid_t owner) {
  // The folder holding the entry sets the file system here, so it needs no comparison of its own
  // as in remove_tree_at.
  auto own = file_system_of(dir);
  if (!own) return std::unexpected(own.error());
  return os_status(remove_entry(dir, name, *own, owner));
}

OsStatus remove_tree_below(int dir, std::string_view rel) {
  const auto [parent, name] = split_last(rel);
  if (!is_plain_name(name)) return std::unexpected(EINVAL);
  auto folder = open_dir_below(dir, parent, StayOn{dir});
  if (!folder && folder.error() == EXDEV) {
    warn_kept(dir, std::string(rel), "it is on another file system");
    return std::unexpected(EBUSY);
  }
  // A missing parent means there is nothing to remove, which is success.
  if (!folder) return os_status(folder.error() == ENOENT ? 0 : folder.error());
  return remove_tree_at(folder->get(), std::string(name), StayOn{dir});
}

OsStatus remove_tree(const std::filesystem::path& path) {
  // A bare name has no parent path and is looked up in the current folder.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  auto folder = open_folder(parent);
  if (!folder) return os_status(folder.error() == ENOENT ? 0 : folder.error());
  return remove_tree_at(folder->get(), path.filename().string(), StayOn{folder->get()});
}

OsResult<std::uint64_t> mount_of(int dir, const std::string& name) {
  struct statx stx {};
  // An empty `name` asks about `dir` itself.
  if (::statx(dir, name.empty() ? "" : name.c_str(),
              AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0), STATX_MNT_ID, &stx) != 0) {
    return std::unexpected(errno);
  }
  // Bind mounts share a device but not a mount, and renames cannot cross either.
  if ((stx.stx_mask & STATX_MNT_ID) != 0) return stx.stx_mnt_id;
  // Without a mount id the device number stands in, packed as in file_system_of.
  return (static_cast<std::uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
}

// Keeps the folders of the last path open and walks only from where the new one differs: after
// "a/b/c", opening "a/d" keeps "a", closes "b" and "c", and opens "d". The descriptor returned
// still belongs to the cursor, or is the root's, so callers must not close it, and a later call
// may.
OsResult<int> FolderCursor::open(std::string_view rel) {
  const auto parts = components(rel);
  if (!parts) return std::unexpected(EINVAL);
  std::size_t same = 0;
  while (same < names_.size() && same < parts->size() && names_[same] == (*parts)[same]) ++same;
  // names_ and fds_ are cut together and grow together, so fds_[i] is the folder names_[i]. If a
  // step fails, the part opened so far stays usable for the next call.
  names_.resize(same);
  fds_.resize(same);
  for (std::size_t i = same; i < parts->size(); ++i) {
    const int parent = fds_.empty() ? root_ : fds_.back().get();
    auto next = step(parent, std::string((*parts)[i]), false, false);
    if (!next) return std::unexpected(next.error());
    names_.emplace_back((*parts)[i]);
    fds_.push_back(std::move(*next));
  }
  return fds_.empty() ? root_ : fds_.back().get();
}

}  // namespace kelvaro
