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
#include "format/model.h"

namespace kelvaro {

// The file-system calls apply makes, so that tests can make a move fail or stay busy
// without waiting. Each call returns 0 or the errno of its failure.
struct FileOps {
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Removes a path with everything below it (a symbolic link is removed itself).
  std::function<int(const std::filesystem::path& path)> remove_all;
  RetrySleep sleep;
};

// rename(2), std::filesystem::remove_all and a real sleep.
const FileOps& system_file_ops();

// One rename-based operation of apply on a manifest-relative "/"-separated path.
struct ApplyOp {
  enum class Kind { Replace, Add, Remove };
  Kind kind;
  std::string path;
  bool operator==(const ApplyOp&) const = default;
};

// Completed renames (from, to), in the order performed; a rollback undoes them newest first.
using MoveJournal = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// Moves up to 10 times while the error is busy (waits 100 ms, then 1.5 times the last).
// Creates the destination's parent folders first.
Status rename_with_retry(const std::filesystem::path& source,
                         const std::filesystem::path& destination,
                         const FileOps& ops = system_file_ops());

// Removes a folder with everything in it, retrying while busy. A path that does not exist is
// a success.
Status remove_with_retry(const std::filesystem::path& path, const FileOps& ops = system_file_ops());

// rename_with_retry and, on success, appends (from, to) to the journal.
Status move_and_record(MoveJournal& journal, const std::filesystem::path& from,
                       const std::filesystem::path& to, const FileOps& ops = system_file_ops());

// Undoes every journalled move, newest first. A move that fails is logged and skipped.
void rollback_moves(const MoveJournal& journal, const FileOps& ops = system_file_ops());

// Removes first (only paths that are regular files now), then Replace or Add for each changed
// path depending on whether it exists.
std::vector<ApplyOp> build_apply_ops(std::span<const std::string> changed_paths,
                                     std::span<const std::string> removed_paths,
                                     const std::filesystem::path& install_dir);

// Runs the operations between the install folder, the staging tree and the backup folder of
// its work area; on the first failed move rolls back every completed one and returns its text.
Status run_apply_ops(std::span<const ApplyOp> operations, const std::filesystem::path& install_dir,
                     const FileOps& ops = system_file_ops());

// Applies a plan's changed files (from the staging tree) and removed paths to the install
// folder: build_apply_ops, then run_apply_ops.
Status apply_ops(std::span<const FileEntry> changed, std::span<const std::string> removed,
                 const std::filesystem::path& install_dir, const FileOps& ops = system_file_ops());

}  // namespace kelvaro
