#include "engine/apply.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/log.h"
#include "engine/work_area.h"

namespace kelvaro {

namespace fs = std::filesystem;

namespace {

int system_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int system_remove_all(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec ? ec.value() : 0;
}

void system_sleep(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
}

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_regular_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_empty_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec)) && fs::is_empty(path, ec) && !ec;
}

}  // namespace

const FileOps& system_file_ops() {
  static const FileOps ops{system_rename, system_remove_all, system_sleep};
  return ops;
}

Status rename_with_retry(const fs::path& source, const fs::path& destination, const FileOps& ops) {
  if (Status made = create_parent_dirs(destination); !made) return forward_error(made);
  const std::string label = fmt::format("rename {} -> {}", source.string(), destination.string());
  return retry_while_busy(
      label, [&] { return ops.rename(source, destination); }, ops.sleep);
}

Status remove_with_retry(const fs::path& path, const FileOps& ops) {
  if (!exists_following_links(path)) return {};
  const std::string label = fmt::format("remove {}", path.string());
  return retry_while_busy(
      label, [&] { return ops.remove_all(path); }, ops.sleep,
      [&] { return !exists_following_links(path); });
}

Status move_and_record(MoveJournal& journal, const fs::path& from, const fs::path& to,
                       const FileOps& ops) {
  if (auto moved = rename_with_retry(from, to, ops); !moved) return forward_error(moved);
  journal.emplace_back(from, to);
  return {};
}

void rollback_moves(const MoveJournal& journal, const FileOps& ops) {
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
    const auto& [from, to] = *it;
    if (auto moved = rename_with_retry(to, from, ops); !moved) {
      log_error("rollback move {} -> {} failed: {}", to.string(), from.string(), moved.error());
    }
  }
}

std::vector<ApplyOp> build_apply_ops(std::span<const std::string> changed_paths,
                                     std::span<const std::string> removed_paths,
                                     const fs::path& install_dir) {
  std::vector<ApplyOp> operations;
  for (const auto& path : removed_paths) {
    if (is_regular_following_links(install_dir / path)) {
      operations.push_back({ApplyOp::Kind::Remove, path});
    }
  }
  for (const auto& path : changed_paths) {
    const bool present = exists_following_links(install_dir / path);
    operations.push_back({present ? ApplyOp::Kind::Replace : ApplyOp::Kind::Add, path});
  }
  return operations;
}

Status run_apply_ops(std::span<const ApplyOp> operations, const fs::path& install_dir,
                     const FileOps& ops) {
  const fs::path staging = staging_tree_dir(install_dir);
  const fs::path backup = backup_dir(install_dir);
  MoveJournal journal;
  auto run = [&](const ApplyOp& op) -> Status {
    const fs::path installed = install_dir / op.path;
    switch (op.kind) {
      case ApplyOp::Kind::Replace:
        // An empty folder left where a file now belongs (its files were just moved aside) is
        // removed instead: it cannot be moved onto the backup folder that now holds them, and
        // a rollback recreates it when it moves those files back.
        if (is_empty_folder(installed)) {
          std::error_code ec;
          fs::remove(installed, ec);
          return move_and_record(journal, staging / op.path, installed, ops);
        }
        if (auto moved = move_and_record(journal, installed, backup / op.path, ops); !moved) {
          return forward_error(moved);
        }
        return move_and_record(journal, staging / op.path, installed, ops);
      case ApplyOp::Kind::Add:
        return move_and_record(journal, staging / op.path, installed, ops);
      case ApplyOp::Kind::Remove:
        return move_and_record(journal, installed, backup / op.path, ops);
    }
    return {};
  };
  for (const auto& op : operations) {
    if (auto done = run(op); !done) {
      log_error("apply op failed: {}; rolling back {} completed op(s)", done.error(),
                journal.size());
      rollback_moves(journal, ops);
      return forward_error(done);
    }
  }
  return {};
}

Status apply_ops(std::span<const FileEntry> changed, std::span<const std::string> removed,
                 const fs::path& install_dir, const FileOps& ops) {
  std::vector<std::string> changed_paths;
  changed_paths.reserve(changed.size());
  for (const auto& entry : changed) changed_paths.push_back(entry.path);
  const auto operations = build_apply_ops(changed_paths, removed, install_dir);
  return run_apply_ops(operations, install_dir, ops);
}

}  // namespace kelvaro
