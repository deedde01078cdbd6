#pragma once

// Apply: the rename-based operations with a move journal and rollback.

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/busy_retry.h"
#include "base/result.h"
#include "engine/apply_journal.h"
#include "engine/install_folder.h"
#include "format/model.h"

namespace kelvaro {

// Hooks into the file-system calls of apply, so that tests can make a move fail or stay busy
// without waiting.
struct FileOps {
  // Called before every rename attempt with its full paths: success lets the rename happen, an
  // errno fails the attempt with that error instead. Empty: every rename happens.
  std::function<OsStatus(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename_fault;
  // Removes a path with everything below it, never following a link (a link is removed
  // itself).
  std::function<OsStatus(const std::filesystem::path& path)> remove_all;
  RetrySleep sleep;
  // Called before every hard link that keeps a replaced file at its backup place: success lets
  // it happen, an errno fails it as a file system without hard links would, and the move is
  // then a rename. Empty: every link happens.
  std::function<OsStatus(const std::filesystem::path& from, const std::filesystem::path& to)>
      link_fault;
};

// No faults, the removal of remove_tree and a real sleep.
const FileOps& system_file_ops();

// One rename-based operation of apply on a manifest-relative "/"-separated path.
struct ApplyOp {
  enum class Kind { Replace, Add, Remove };
  Kind kind;
  std::string path;
  bool operator==(const ApplyOp&) const = default;
};

// Completed renames, in the order performed (paths relative to the install folder).
using MoveJournal = std::vector<JournalMove>;

// Removes a folder with everything in it, retrying while busy. A path that does not exist is
// a success.
Status remove_with_retry(const std::filesystem::path& path, const FileOps& ops = system_file_ops());

// How a move is made: a rename, or, for the first move of a Replace, a hard link at the
// destination that keeps the source where it is (the new version is renamed over it next, so
// the installed path never goes missing), a rename where the link cannot be made.
enum class MoveKind { Rename, KeepSource };

// One move below the install folder, from its descriptor and never through a link: the
// destination's missing folders are made first (in the work area, whatever is no folder in
// their place is replaced), and the move is retried while busy, up to 10 times (waits 100 ms,
// then 1.5 times the last). On success the move is appended to the journal.
Status move_and_record(MoveJournal& journal, const InstallFolder& folder, const JournalMove& move,
                       const FileOps& ops = system_file_ops(), MoveKind kind = MoveKind::Rename);

// Undoes the moves an apply began, newest first, skipping those a rollback undid already:
// the moves before the last one begun are done; the last one is undone only where the disk
// shows it done (its destination there, its source gone). A move to the backup place whose
// two paths are one file (kept by a link, the new version not renamed in yet) is undone by
// dropping the backup's name. Each move undone is recorded in
// the journal through `writer` when one is given, so an interrupted rollback goes on where it
// stopped. A move that cannot be undone is logged and skipped; gives how many failed. Serves
// a failed apply and an interrupted one alike.
std::size_t rollback_moves(const ApplyJournal& journal, const InstallFolder& folder,
                           JournalWriter* writer, const FileOps& ops = system_file_ops());

// Removes first (only paths that are regular files or links now), then Replace or Add for
// each changed path depending on whether an entry is there. Nothing is followed: a link or a
// file where a changed path needs a folder is removed (moved aside) first, and everything
// below it counts as absent.
std::vector<ApplyOp> build_apply_ops(std::span<const std::string> changed_paths,
                                     std::span<const std::string> removed_paths,
                                     const InstallFolder& folder);

// Runs the operations between the install folder, the staging tree and the backup folder of
// its work area. Before the first move it checks that every folder involved lies on the
// install folder's file system, and writes the journal of all moves with `target`; on the
// first failed move it rolls back every completed one and returns its text. After the last
// move the journal is marked complete (finalisation removes it).
Status run_apply_ops(std::span<const ApplyOp> operations, const InstallFolder& folder,
                     const Manifest& target, const FileOps& ops = system_file_ops());

// Applies a plan's changed files (from the staging tree) and removed paths to the install
// folder: build_apply_ops, then run_apply_ops.
Status apply_ops(std::span<const FileEntry> changed, std::span<const std::string> removed,
                 const InstallFolder& folder, const Manifest& target,
                 const FileOps& ops = system_file_ops());

}  // namespace kelvaro
