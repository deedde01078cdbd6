#include "engine/uninstall.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/busy_retry.h"
#include "base/held_signals.h"
#include "base/home_folders.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "engine/apply.h"
#include "engine/build_folders.h"
#include "engine/installed_record.h"
#include "engine/locate.h"
#include "engine/self_update.h"
#include "engine/work_area.h"

namespace kelvaro {

namespace fs = std::filesystem;

bool looks_installed(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec) && !ec) return true;
  return is_installation_to_remove(folder);
}

namespace {

OsResult<struct stat> stat_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return st;
}

// Whether the entry `name` of `parent` is still the folder open as `folder`.
bool still_there(int parent, const std::string& name, int folder) {
  auto entry = lstat_below(parent, name);
  auto open = stat_of(folder);
  return entry && open && S_ISDIR(entry->st_mode) && same_entry(*entry, *open);
}

}  // namespace

Result<RemovalFolder> RemovalFolder::open(const fs::path& given) {
  RemovalFolder removal(InstallFolder::at(given));
  fs::path folder = removal.path().lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  removal.name_ = folder.filename().string();
  if (removal.name_.empty() || removal.name_ == "." || removal.name_ == "..") {
    return fail(fmt::format("remove {}: not a folder that can be removed", given.string()));
  }
  auto parent = open_folder(folder.parent_path());
  if (!parent) {
    if (parent.error() == ENOENT) return removal;
    return fail(
        fmt::format("remove {}: {}", removal.path().string(), os_error_text(parent.error())));
  }
  removal.parent_ = std::move(*parent);
  const int folder_fd = removal.folder_.fd();
  auto entry = lstat_below(removal.parent_.get(), removal.name_);
  int error = entry ? 0 : entry.error();
  if (entry && !S_ISDIR(entry->st_mode)) {
    removal.stand_in_ = true;
    return removal;
  }
  if (entry && folder_fd < 0) {
    // The folder is there but could not be opened: say why.
    auto opened = open_dir_below(removal.parent_.get(), removal.name_);
    error = opened ? 0 : opened.error();
  }
  if (error == ENOENT && folder_fd < 0) return removal;  // nothing to remove
  if (error != 0) {
    return fail(fmt::format("remove {}: {}", removal.path().string(), os_error_text(error)));
  }
  if (!still_there(removal.parent_.get(), removal.name_, folder_fd)) {
    return fail(fmt::format("remove {}: the folder was replaced while it was opened",
                            removal.path().string()));
  }
  return removal;
}

std::expected<void, FolderLockError> RemovalFolder::lock() {
  if (fd() < 0) return {};
  return folder_.lock();
}

std::optional<std::string> RemovalFolder::running_exe() const {
  if (stand_in_) return std::nullopt;
  return running_exe_below(folder_);
}

namespace {

// Removes the entry `name` of the open folder `dir` (shown as `path`) by `attempt`,
// retrying while busy; done once nothing of that name is left.
Status remove_name_with_retry(int dir, const std::string& name, const fs::path& path,
                              const std::function<OsStatus()>& attempt) {
  return retry_while_busy(fmt::format("remove {}", path.string()), attempt, {}, [&] {
    auto left = lstat_below(dir, name);
    return !left && left.error() == ENOENT;
  });
}

// Removes the entry `name` of the open folder `dir` with all below it, never off the file
// system of `home`, retrying while busy.
Status remove_entry_with_retry(int dir, const std::string& name, const fs::path& path,
                               StayOn home) {
  return remove_name_with_retry(dir, name, path,
                                [&] { return remove_tree_at(dir, name, home); });
}

// What the installation put into the folder: the files its record lists, the updater, and the
// application.
std::vector<std::string> owned_files(const InstallFolder& folder) {
  std::vector<std::string> files;
  if (auto record = read_installed(folder)) {
    for (const auto& file : record->files) {
      if (file.path != "kelvaro") files.push_back(file.path);
    }
  }
  if (std::ranges::find(files, kUpdaterBinaryName) == files.end()) {
    files.emplace_back(kUpdaterBinaryName);
  }
  files.emplace_back("kelvaro");
  return files;
}

// A folder on the way to listed files that lies on another file system (a mount, a bind
// mount): it stays with all it holds, and is named once with the listed files kept in it.
struct KeptMount {
  std::string rel;
  std::size_t files = 0;
};

// The first folder on the way from `inside` down to `parent` that lies on another file
// system; none when the way ends before one (a link, a missing folder).
std::optional<std::string> mount_on_the_way(int inside, std::string_view parent) {
  UniqueFd held;
  int dir = inside;
  for (std::size_t from = 0; from < parent.size();) {
    const std::size_t slash = std::min(parent.find('/', from), parent.size());
    auto next = open_dir_below(dir, parent.substr(from, slash - from), StayOn{inside});
    if (!next) {
      if (next.error() == EXDEV) return std::string(parent.substr(0, slash));
      return std::nullopt;
    }
    held = std::move(*next);
    dir = held.get();
    from = slash + 1;
  }
  return std::nullopt;
}

bool is_below(std::string_view rel, std::string_view folder) {
  return rel.size() > folder.size() && rel.starts_with(folder) && rel[folder.size()] == '/';
}

// Counts a listed file whose folder `parent` lies on another file system as kept with the
// mount it is under.
void count_kept(int inside, std::string_view parent, std::vector<KeptMount>& kept) {
  for (auto& mount : kept) {
    if (parent == mount.rel || is_below(parent, mount.rel)) {
      ++mount.files;
      return;
    }
  }
  if (auto rel = mount_on_the_way(inside, parent)) kept.push_back({std::move(*rel), 1});
}

// Removes one listed file below the open folder; a folder in a file's place is not the
// installation's and stays, as does a file in a folder on another file system (counted into
// `kept`). A file that is itself a mount point cannot go (EBUSY): the removal stops there, to
// be run again. Each folder on the way is opened on the install folder's file system: a mount
// inside the folder (a bind mount too) is no part of the installation, and nothing below it
// is entered.
Status remove_owned_file(int inside, const fs::path& folder, std::string_view rel,
                         std::vector<KeptMount>& kept) {
  const auto [parent, leaf] = split_last(rel);
  auto dir = open_dir_below(inside, parent, StayOn{inside});
  if (!dir) {
    if (dir.error() == EXDEV) count_kept(inside, parent, kept);
    return {};
  }
  const std::string name(leaf);
  auto st = lstat_below(dir->get(), name);
  if (!st || S_ISDIR(st->st_mode)) return {};
  return remove_entry_with_retry(dir->get(), name, folder / rel, StayOn{inside});
}

// Removes the folders of the listed files that are empty now, never one below a mount.
void remove_owned_folders(int inside, const std::vector<std::string>& files) {
  for (const auto& rel : folders_of(files)) {
    const auto [up, leaf] = split_last(rel);
    if (auto dir = open_dir_below(inside, up, StayOn{inside})) {
      (void)::unlinkat(dir->get(), std::string(leaf).c_str(), AT_REMOVEDIR);  // when empty
    }
  }
}

// The work area, its record last, so that the folder stays one to remove until the end.
Status remove_work_area(int inside, const fs::path& folder) {
  const fs::path work_path = folder / work_area_name;
  auto work = open_dir_below(inside, work_area_name, StayOn{inside});
  if (!work) {
    if (work.error() == ENOENT) return {};
    // No folder (a link, a file), or one on another file system: nothing of it is entered.
    return remove_entry_with_retry(inside, work_area_name, work_path, StayOn{inside});
  }
  auto names = list_folder(work->get());
  if (!names) {
    return fail(fmt::format("remove {}: {}", work_path.string(), os_error_text(names.error())));
  }
  std::ranges::stable_partition(*names, [](const std::string& name) {
    return name != std::string_view(installed_json_name);
  });
  for (const auto& name : *names) {
    if (Status removed =
            remove_entry_with_retry(work->get(), name, work_path / name, StayOn{inside});
        !removed) {
      return removed;
    }
  }
  return remove_entry_with_retry(inside, work_area_name, work_path, StayOn{inside});
}

// Whether the entry `name` of the install folder stays only for kept mounts: it is one, or a
// folder that holds nothing but the ways to them.
bool only_kept_mounts(int inside, const std::string& name, const std::vector<KeptMount>& kept) {
  std::vector<std::string> pending{name};
  while (!pending.empty()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    const auto is = [&](const KeptMount& mount) { return mount.rel == rel; };
    const auto holds = [&](const KeptMount& mount) { return is_below(mount.rel, rel); };
    if (std::ranges::any_of(kept, is)) continue;
    if (!std::ranges::any_of(kept, holds)) return false;
    auto dir = open_dir_below(inside, rel, StayOn{inside});
    if (!dir) return false;
    auto names = list_folder(dir->get());
    if (!names) return false;
    for (const auto& entry : *names) pending.push_back(rel + "/" + entry);
  }
  return true;
}

// So many names of what stays are shown; the rest are counted, so that the line stays short
// whatever the user keeps in the folder.
constexpr std::size_t shown_names = 10;

// Says why the folder stays: each kept mount with the listed files in it, then the first
// names of what Kelvaro did not install (`left`, the folder's entries, less the mounts and
// the ways to them) and the count of the rest.
void warn_what_stays(int inside, const fs::path& folder, const std::vector<KeptMount>& kept,
                     std::vector<std::string> left) {
  for (const auto& mount : kept) {
    log_warn(
        "uninstall: kept {}: {} is on another file system, with {} file(s) of the "
        "installation in it",
        folder.string(), mount.rel, mount.files);
  }
  if (!kept.empty()) {
    std::erase_if(left,
                  [&](const std::string& name) { return only_kept_mounts(inside, name, kept); });
  }
  if (left.empty()) return;
  const std::size_t shown = std::min(left.size(), shown_names);
  std::ranges::partial_sort(left, left.begin() + static_cast<std::ptrdiff_t>(shown));
  const std::string more =
      left.size() > shown ? fmt::format(" and {} more", left.size() - shown) : std::string();
  log_warn("uninstall: kept {} with what Kelvaro did not install: {}{}", folder.string(),
           fmt::join(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(shown), ", "), more);
}

}  // namespace

Status remove_install_tree(const RemovalFolder& removal,
                           const std::function<Status()>& before_work_area) {
  const fs::path& folder = removal.path();
  const auto then = [&]() -> Status { return before_work_area ? before_work_area() : Status{}; };
  if (!removal.parent_) return then();
  if (removal.stand_in_) {
    Status removed = remove_entry_with_retry(removal.parent_.get(), removal.name_, folder,
                                             StayOn{removal.parent_.get()});
    return removed ? then() : removed;
  }
  const int inside = removal.fd();
  if (inside < 0) return then();
  const std::vector<std::string> files = owned_files(removal.folder_);
  std::vector<KeptMount> kept;
  for (const auto& rel : files) {
    if (Status removed = remove_owned_file(inside, folder, rel, kept); !removed) return removed;
  }
  remove_owned_folders(inside, files);
  if (Status done = then(); !done) return done;
  if (Status removed = remove_work_area(inside, folder); !removed) return removed;
  auto left = list_folder(inside);
  if (!left)
    return fail(fmt::format("remove {}: {}", folder.string(), os_error_text(left.error())));
  if (!left->empty()) {
    warn_what_stays(inside, folder, kept, std::move(*left));
    return {};
  }
  // Only the folder emptied here goes, never what was put in its place meanwhile.
  const int parent = removal.parent_.get();
  const std::string& name = removal.name_;
  if (!still_there(parent, name, inside)) return {};
  return remove_name_with_retry(parent, name, folder, [&] {
    return os_call_status(::unlinkat(parent, name.c_str(), AT_REMOVEDIR));
  });
}

namespace {

// Unlinks the running executable's file at `rel`, so that it goes when the process ends. A
// file already gone, or replaced by another (an update's rename), leaves nothing to unlink
// here: the tree's removal takes whatever stands at the name.
Status unlink_running_exe(int inside, const std::string& rel) {
  auto named = lstat_below(inside, rel);
  struct stat running {};
  if (!named || ::stat("/proc/self/exe", &running) != 0 || !same_entry(*named, running)) {
    log_info("uninstall: the running updater's file is already gone");
    return {};
  }
  if (auto unlinked = unlink_below(inside, rel); !unlinked && unlinked.error() != ENOENT) {
    return fail("schedule self-delete: " + os_error_text(unlinked.error()));
  }
  log_info("uninstall: self-delete scheduled (exe removed on exit)");
  return {};
}

// The user's data folder with all it holds. Under another user's home it is reached only through
// that user's own folders and nothing of another user's in it is entered: what stays is named in
// a warning, and the removal goes on without it.
Status remove_user_data(const fs::path& folder) {
  const HomeFolders home = HomeFolders::of_process();
  const std::optional<uid_t> owner = home.other_owner();
  if (!owner) return remove_with_retry(folder);
  auto parent = home.open(folder.parent_path(), /*make=*/false);
  if (!parent && parent.error().stopped()) {
    log_warn("not removing {}: {}", folder.string(), parent.error().stop);
    return {};
  }
  if (!parent && parent.error().error == ENOENT) return {};
  if (!parent) return fail(fmt::format("remove {}: {}", folder.string(), parent.error().text()));
  // What was kept (EBUSY) is named already; a retry would keep it again.
  const OsStatus removed = remove_owned_tree_at(parent->get(), folder.filename().string(), *owner);
  if (!removed && removed.error() != EBUSY) {
    return fail(fmt::format("remove {}: {}", folder.string(), os_error_text(removed.error())));
  }
  return {};
}

}  // namespace

Status uninstall_installation(const RemovalFolder& removal,
                              const std::optional<fs::path>& data_folder) {
  const std::optional<std::string> exe = removal.running_exe();
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(ec), ec);

  // From here on, a signal that ends the process may find part of the installation gone.
  record_exit_outcome(removal_stopped);
  if (exe) {
    if (Status unlinked = unlink_running_exe(removal.fd(), *exe); !unlinked) return unlinked;
  }
  log_info("uninstall: removing install tree {}", removal.path().string());
  // Only once the installation's files went: a removal that fails keeps the user's data.
  return remove_install_tree(removal, [&]() -> Status {
    if (!data_folder) return {};
    log_info("uninstall: removing user data {}", data_folder->string());
    return remove_user_data(*data_folder);
  });
}

}  // namespace kelvaro
