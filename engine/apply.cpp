#include "engine/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/parallel.h"
#include "engine/build_folders.h"
#include "engine/work_area.h"
#include "format/validate_manifest.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

void system_sleep(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
}

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A path of the backup folder or the staging tree: the engine's own, so whatever is no
// folder where one of their folders belongs may be replaced.
bool in_work_area(std::string_view rel) {
  return rel.starts_with(std::string(work_area_name) + "/");
}

bool is_backup_place(std::string_view rel) {
  return rel.starts_with(std::string(backup_rel) + "/");
}

// Whether the entry `rel` is the file `other` describes (a second link to it).
bool is_same_file(int install_fd, std::string_view rel, const struct stat& other) {
  const auto st = lstat_below(install_fd, rel);
  return st && !S_ISDIR(st->st_mode) && same_entry(*st, other);
}

std::string backup_of(const std::string& path) {
  return std::string(backup_rel) + "/" + path;
}

std::string staged_of(const std::string& path) {
  return std::string(staging_tree_rel) + "/" + path;
}

// The entry at `rel` (nothing followed), none when absent or unreachable without a link.
std::optional<struct stat> entry_at(FolderCursor& cursor, std::string_view rel) {
  const auto [parent, name] = split_last(rel);
  auto dir = cursor.open(parent);
  if (!dir) return std::nullopt;
  struct stat st {};
  if (::fstatat(*dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return st;
}

// The renames of the operations, in order.
std::vector<JournalMove> planned_moves(std::span<const ApplyOp> operations) {
  std::vector<JournalMove> moves;
  for (const auto& op : operations) {
    switch (op.kind) {
      case ApplyOp::Kind::Replace:
        moves.push_back({op.path, backup_of(op.path)});
        moves.push_back({staged_of(op.path), op.path});
        break;
      case ApplyOp::Kind::Add:
        moves.push_back({staged_of(op.path), op.path});
        break;
      case ApplyOp::Kind::Remove:
        moves.push_back({op.path, backup_of(op.path)});
        break;
    }
  }
  return moves;
}

// Renames cannot cross file systems: a folder on the way that is a mount point (or a file
// that is one) would make the apply fail and roll back on every run. Found here, before any
// move, it gets an error that names it.
Status check_one_file_system(const InstallFolder& folder, std::span<const JournalMove> moves) {
  const int install_fd = folder.fd();
  auto home = mount_of(install_fd, "");
  if (!home) return {};  // nothing to compare with; the renames will tell
  std::unordered_set<std::string> checked;
  FolderCursor sources(install_fd), destinations(install_fd);
  auto check = [&](FolderCursor& cursor, std::string_view rel, bool with_entry) -> Status {
    const auto parts = split_at_char(rel, '/');
    std::string prefix;
    const std::size_t count = with_entry ? parts.size() : parts.size() - 1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string parent = prefix;
      if (!prefix.empty()) prefix += '/';
      prefix += parts[i];
      if (!checked.insert(prefix).second) continue;
      auto dir = cursor.open(parent);
      if (!dir) return {};  // not there (yet): made on the install folder's own file system
      auto mount = mount_of(*dir, std::string(parts[i]));
      if (!mount) return {};
      if (*mount != *home) {
        return fail(fmt::format("cannot update {}: {} is on another file system",
                                folder.path().string(), (folder.path() / prefix).string()));
      }
    }
    return {};
  };
  for (const auto& move : moves) {
    if (auto s = check(sources, move.from, true); !s) return s;
    if (auto s = check(destinations, move.to, false); !s) return s;
  }
  return {};
}

// Flushes every folder that gained or lost an entry through `moves`, and the folders above
// them up to the install folder (a folder made for a move is itself a new entry), so that the
// renames are on the disk. Only these folders: a flush of the whole file system would also
// write out the chunk store, which goes right after the apply, and other programs' data. The
// flushes run on every core: after the first, each is mostly the device's flush of its write
// cache, which the kernel merges for flushes that wait at the same time.
void sync_moved_folders(int install_fd, std::span<const JournalMove> moves) {
  std::set<std::string_view> folders{""};
  auto add_with_parents = [&](std::string_view rel) {
    for (std::string_view folder = split_last(rel).first; !folder.empty();
         folder = split_last(folder).first) {
      if (!folders.insert(folder).second) break;  // its parents are in already
    }
  };
  for (const auto& move : moves) {
    add_with_parents(move.from);
    add_with_parents(move.to);
  }
  const std::vector<std::string_view> to_sync(folders.begin(), folders.end());
  (void)for_each_in_order(to_sync.size(), usable_cores(), [&](std::size_t, std::size_t i) {
    if (auto dir = open_dir_below(install_fd, to_sync[i])) ::fsync(dir->get());
    return true;
  });
}

}  // namespace

const FileOps& system_file_ops() {
  static const FileOps ops{
      {}, [](const fs::path& path) { return remove_tree(path); }, system_sleep, {}};
  return ops;
}

Status remove_with_retry(const fs::path& path, const FileOps& ops) {
  if (!exists_following_links(path)) return {};
  const std::string label = fmt::format("remove {}", path.string());
  return retry_while_busy(
      label, [&] { return ops.remove_all(path); }, ops.sleep,
      [&] { return !exists_following_links(path); });
}

namespace {

// The source's second name at the destination, for a Replace's first move. Something at the
// destination (a file a rollback could not move back) is replaced, as a rename would.
bool link_kept(int install_fd, const fs::path& from, const fs::path& to, const JournalMove& move,
               const FileOps& ops) {
  if (ops.link_fault && !ops.link_fault(from, to)) return false;
  OsStatus linked = link_below(install_fd, move.from, move.to);
  if (!linked && linked.error() == EEXIST && unlink_below(install_fd, move.to)) {
    linked = link_below(install_fd, move.from, move.to);
  }
  return linked.has_value();
}

}  // namespace

Status move_and_record(MoveJournal& journal, const InstallFolder& folder, const JournalMove& move,
                       const FileOps& ops, MoveKind kind) {
  const int install_fd = folder.fd();
  const fs::path& install_dir = folder.path();
  const fs::path from = install_dir / move.from;
  const fs::path to = install_dir / move.to;
  const auto parent = split_last(move.to).first;
  if (auto made = make_dirs_below(install_fd, parent, in_work_area(move.to)); !made) {
    return fail(fmt::format("create dir {}: {}", (install_dir / parent).string(),
                            os_error_text(made.error())));
  }
  const std::string label = fmt::format("rename {} -> {}", from.string(), to.string());
  auto moved = retry_while_busy(
      label,
      [&]() -> OsStatus {
        if (ops.rename_fault) {
          if (auto fault = ops.rename_fault(from, to); !fault) return fault;
        }
        // Whatever stops the link (a file system without hard links, a folder), the rename
        // moves the source as it always could.
        if (kind == MoveKind::KeepSource && link_kept(install_fd, from, to, move, ops)) return {};
        return rename_below(install_fd, move.from, move.to);
      },
      ops.sleep);
  if (!moved) return moved;
  journal.push_back(move);
  return {};
}

namespace {

// Undoes one move. A move known to be done (`done`) is moved back unless a power cut lost
// it (its destination gone); one that may not have happened only where the disk shows it
// done. Something at the source stops it, except an empty folder made since for an added
// file where the moved entry, no folder, stood: that goes again, so the entry can come back.
bool undo_move(const JournalMove& move, bool done, const InstallFolder& folder,
               const FileOps& ops) {
  const int install_fd = folder.fd();
  const fs::path& install_dir = folder.path();
  const auto moved_entry = lstat_below(install_fd, move.to);
  if (!moved_entry) return true;
  if (is_backup_place(move.to) && is_same_file(install_fd, move.from, *moved_entry)) {
    // Kept by a link, the new version not renamed in yet: the installed file is the old one.
    (void)unlink_below(install_fd, move.to);
    return true;
  }
  std::optional<std::string> error;
  if (const auto source = lstat_below(install_fd, move.from)) {
    const bool made_since = S_ISDIR(source->st_mode) && !S_ISDIR(moved_entry->st_mode) &&
                            remove_empty_folder_at(install_fd, move.from);
    if (!made_since) {
      if (!done) return true;  // it never happened
      error = fmt::format("{} is in the way", (install_dir / move.from).string());
    }
  }
  if (!error) {
    MoveJournal undone;
    auto moved = move_and_record(undone, folder, {move.to, move.from}, ops);
    if (moved) return true;
    error = std::move(moved.error());
  }
  log_error("rollback move {} -> {} failed: {}", (install_dir / move.to).string(),
            (install_dir / move.from).string(), *error);
  return false;
}

}  // namespace

std::size_t rollback_moves(const ApplyJournal& journal, const InstallFolder& folder,
                           JournalWriter* writer, const FileOps& ops) {
  std::size_t failed = 0;
  for (std::size_t i = journal.started; i-- > 0;) {
    if (journal.undone.contains(i)) continue;
    const bool done = i + 1 < journal.started;
    if (!undo_move(journal.moves[i], done, folder, ops)) {
      ++failed;
    } else if (writer) {
      (void)writer->undone(i);  // without the record a later rollback sees it in the way
    }
  }
  return failed;
}

std::vector<ApplyOp> build_apply_ops(std::span<const std::string> changed_paths,
                                     std::span<const std::string> removed_paths,
                                     const InstallFolder& folder) {
  std::vector<ApplyOp> operations;
  if (folder.fd() < 0) {
    for (const auto& path : changed_paths) operations.push_back({ApplyOp::Kind::Add, path});
    return operations;
  }
  FolderCursor cursor(folder.fd());
  // Paths an earlier operation moves away.
  std::unordered_set<std::string> gone;
  for (const auto& path : removed_paths) {
    const auto st = entry_at(cursor, path);
    if (st && (S_ISREG(st->st_mode) || S_ISLNK(st->st_mode))) {
      operations.push_back({ApplyOp::Kind::Remove, path});
      gone.insert(path);
    }
  }
  for (const auto& path : changed_paths) {
    // Every folder on the way must be a real folder: a link there is never followed but moved
    // aside like a file, and nothing below it exists for this build.
    bool below_absent = false;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      if (gone.contains(folder)) {
        below_absent = true;
        break;
      }
      const auto st = entry_at(cursor, folder);
      if (!st) {
        below_absent = true;
        break;
      }
      if (S_ISDIR(st->st_mode)) continue;
      operations.push_back({ApplyOp::Kind::Remove, folder});
      gone.insert(folder);
      below_absent = true;
      break;
    }
    const bool present = !below_absent && !gone.contains(path) && entry_at(cursor, path);
    operations.push_back({present ? ApplyOp::Kind::Replace : ApplyOp::Kind::Add, path});
  }
  return operations;
}

Status run_apply_ops(std::span<const ApplyOp> operations, const InstallFolder& folder,
                     const Manifest& target, const FileOps& ops) {
  const int install_fd = folder.fd();
  auto work = make_work_folder(folder, work_area_name);
  if (!work) return forward_error(work);
  if (auto backup = make_work_folder(folder, backup_rel); !backup) return forward_error(backup);
  const std::vector<JournalMove> moves = planned_moves(operations);
  if (auto same = check_one_file_system(folder, moves); !same) return same;
  auto writer = JournalWriter::create(folder, target, moves);
  if (!writer) return forward_error(writer);

  MoveJournal journal;
  std::size_t next = 0;
  // `next` counts the moves begun. One whose rename (or the making of its folder) failed
  // did not happen, whatever the disk shows now: another process may have put an entry of its
  // own at its destination, which an undo would carry off. It is left out of the rollback.
  auto fail_and_roll_back = [&](std::string error, bool last_failed) -> Status {
    log_error("apply op failed: {}; rolling back {} completed op(s)", error, journal.size());
    // A move that could not be undone keeps the journal, so the next run tries again.
    const ApplyJournal begun{target, moves, last_failed ? next - 1 : next, {}, false};
    if (rollback_moves(begun, folder, &*writer, ops) == 0) {
      remove_apply_journal(work->get());
    }
    return fail(std::move(error));
  };
  auto move = [&](MoveKind kind = MoveKind::Rename) -> Status {
    const std::size_t index = next++;
    if (auto started = writer->start(index); !started) return started;
    return move_and_record(journal, folder, moves[index], ops, kind);
  };
  for (const auto& op : operations) {
    if (op.kind == ApplyOp::Kind::Replace) {
      // An empty folder left where a file now belongs (its files were just moved aside) is
      // removed instead of moved: it cannot be moved onto the backup folder that now holds
      // them, and a rollback makes it again when it moves those files back.
      if (remove_empty_folder_at(install_fd, op.path)) {
        if (auto started = writer->start(next++); !started) {
          return fail_and_roll_back(std::move(started.error()), false);
        }
      } else if (auto moved = move(MoveKind::KeepSource); !moved) {
        return fail_and_roll_back(std::move(moved.error()), true);
      }
    }
    if (auto moved = move(); !moved) return fail_and_roll_back(std::move(moved.error()), true);
  }
  // Every rename durable before the journal says so.
  sync_moved_folders(install_fd, std::span(moves).first(next));
  if (auto completed = writer->complete(); !completed) {
    return fail_and_roll_back(std::move(completed.error()), false);
  }
  return {};
}

Status apply_ops(std::span<const FileEntry> changed, std::span<const std::string> removed,
                 const InstallFolder& folder, const Manifest& target, const FileOps& ops) {
  std::vector<std::string> changed_paths;
  changed_paths.reserve(changed.size());
  for (const auto& entry : changed) changed_paths.push_back(entry.path);
  const auto operations = build_apply_ops(changed_paths, removed, folder);
  return run_apply_ops(operations, folder, target, ops);
}

}  // namespace kelvaro
