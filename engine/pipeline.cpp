#include "engine/pipeline.h"

#include <sys/statvfs.h>

#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/held_signals.h"
#include "base/log.h"
#include "base/no_follow.h"
#include "base/parallel.h"
#include "base/parallel_removal.h"
#include "base/size_text.h"
#include "engine/apply_journal.h"
#include "engine/assemble.h"
#include "engine/build_folders.h"
#include "engine/installed_record.h"
#include "engine/plan.h"
#include "engine/work_area.h"
#include "format/atomic_write.h"
#include "format/validate_manifest.h"

namespace kelvaro {

namespace fs = std::filesystem;

Status wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout,
                     const UpdateObserver& observer) {
  using clock = std::chrono::steady_clock;
  log_info("waiting up to {}s for pid {} to exit",
           std::chrono::duration_cast<std::chrono::seconds>(timeout).count(), pid);
  const fs::path probe = fmt::format("/proc/{}", pid);
  const auto deadline = clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    if (!fs::exists(probe, ec)) return {};
    if (observer.cancelled()) {
      return fail(fmt::format("wait for pid {} to exit cancelled", pid));
    }
    const auto now = clock::now();
    if (now >= deadline) {
      return fail(fmt::format("process {} did not exit within {}s (app still running)", pid,
                              std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    std::this_thread::sleep_for(
        std::min<clock::duration>(deadline - now, std::chrono::milliseconds(100)));
  }
}

namespace {

// The download goes to the chunk store and every changed file is written whole into the
// staging tree, both on the install folder's file system: without room for them a write
// fails half-way, so the plan is checked first.
Status check_disk_space(const UpdatePlan& plan, const ChunkStore& store,
                        const fs::path& install_dir) {
  std::uint64_t needed = plan.download_bytes;
  for (const auto& file : plan.changed) needed += file.size;
  struct statvfs fs_info {};
  if (!store.dir || ::fstatvfs(store.dir->get(), &fs_info) != 0) return {};
  const std::uint64_t free =
      static_cast<std::uint64_t>(fs_info.f_bavail) * static_cast<std::uint64_t>(fs_info.f_frsize);
  if (needed > free) {
    return fail(fmt::format("not enough disk space in {}: {} needed, {} free", install_dir.string(),
                            megabytes_text(needed) + " MB", megabytes_text(free) + " MB"));
  }
  return {};
}

// Only the lock's holder changes the folder.
Status require_lock(const InstallFolder& folder) {
  if (folder.locked()) return {};
  return fail(fmt::format("install folder {} is not locked", folder.path().string()));
}

// The staged updater of an interrupted self-update, never through a link.
void remove_staged_updater(const InstallFolder& folder) {
  if (folder.fd() >= 0) remove_tree_below(folder.fd(), staged_updater_rel);
}

}  // namespace

Status run_update(const Manifest& manifest, const InstallFolder& folder,
                  const std::optional<Manifest>& installed, const HttpClient& client,
                  UpdateObserver& observer, std::optional<std::uint32_t> wait_pid,
                  const FileOps& ops) {
  if (auto held = require_lock(folder); !held) return held;
  if (wait_pid) {
    if (auto waited = wait_for_exit(*wait_pid, app_exit_timeout, observer); !waited) {
      return forward_error(waited);
    }
  }
  remove_staged_updater(folder);
  observer.phase(Phase::Preparing);
  const UpdateJob job{.name = "update", .installed = installed ? &*installed : nullptr};
  return update_folder(manifest, folder, job, client, observer, ops);
}

Status update_folder(const Manifest& manifest, const InstallFolder& folder, const UpdateJob& job,
                     const HttpClient& client, UpdateObserver& observer, const FileOps& ops) {
  if (auto held = require_lock(folder); !held) return held;
  auto store = chunk_store_dir(folder);
  if (!store) return forward_error(store);
  auto plan = plan_update(manifest.files, folder, job.installed, &*store);
  if (!plan) return forward_error(plan);
  log_info(plan_summary(*plan));
  if (auto room = check_disk_space(*plan, *store, folder.path()); !room) return room;

  observer.phase(Phase::Downloading);
  if (auto fetched = download_chunks(client, *store, plan->to_download, observer); !fetched) {
    return forward_error(fetched);
  }
  observer.phase(Phase::Assembling);
  if (auto built = assemble_all(plan->changed, folder, plan->local_index, *store, client); !built) {
    return forward_error(built);
  }
  if (job.extra) plan->removed = *job.extra;
  return apply_and_finalize(*plan, manifest, folder, observer, ops, job.name);
}

Status apply_and_finalize(const UpdatePlan& plan, const Manifest& manifest,
                          const InstallFolder& folder, UpdateObserver& observer, const FileOps& ops,
                          std::string_view job) {
  observer.phase(Phase::Applying);
  // From the first move to the record, a signal waits for the job to end either way.
  HeldSignals held;
  if (auto applied = apply_ops(plan.changed, plan.removed, folder, manifest, ops); !applied) {
    held.record_outcome(fmt::format("the {} failed and was rolled back", job));
    return forward_error(applied);
  }
  observer.phase(Phase::Finishing);
  auto finished = finalize_install(manifest, folder);
  held.record_outcome(
      finished ? fmt::format("the {} was completed first", job)
               : fmt::format("the {}'s files are in place; the next run records it", job));
  return finished;
}

Status finalize_install(const Manifest& manifest, const InstallFolder& folder) {
  // Every move is done: the folders that the removed files leave empty are the build's no
  // more. They go before the record, so that a finalisation run again after a kill (which
  // still reads the previous record) goes through the same folders; no rollback follows now.
  if (folder.fd() >= 0) {
    if (auto installed = read_installed(folder)) {
      remove_empty_folders(folder.fd(), folders_left_by(*installed, manifest));
    }
  }
  if (auto written = write_installed(folder, manifest); !written) {
    return forward_error(written);
  }
  // The record is durable now, so the journal of the apply is done with; everything below is
  // clean-up, never followed through a link.
  const int install_fd = folder.fd();
  if (install_fd < 0) return {};
  if (auto work = open_dir_below(install_fd, work_area_name)) remove_apply_journal(work->get());
  // The replaced files are as large as the update; on a file system that frees blocks as it
  // removes a file, they take the longest.
  remove_tree_below_in_parallel(install_fd, backup_rel);
  remove_tree_below(install_fd, staging_tree_rel);
  remove_tree_below(install_fd, staged_updater_rel);
  if (auto store_dir = open_dir_below(install_fd, chunk_store_rel)) {
    const ChunkStore store = chunk_store_at(chunk_store_path(folder.path()), std::move(*store_dir));
    std::unordered_set<std::string_view> seen;
    std::vector<std::string_view> used;
    for (const auto& file : manifest.files) {
      for (const auto& chunk : file.chunks) {
        if (seen.insert(chunk.hash).second) used.push_back(chunk.hash);
      }
    }
    // Removals are quiet and independent, and freeing a piece's blocks can wait on the device
    // (a file system mounted with discard): they run on every core.
    for_each_in_order(used.size(), usable_cores(), [&](std::size_t, std::size_t i) {
      (void)chunk_remove(store, used[i]);
      return true;
    });
  }
  log_info("apply complete: build {}", manifest.build);
  return {};
}

Status recover_interrupted_apply(const InstallFolder& folder) {
  const fs::path& install_dir = folder.path();
  const int install_fd = folder.fd();
  if (install_fd < 0) return {};
  auto work = open_dir_below(install_fd, work_area_name);
  auto journal = read_apply_journal(folder);
  if (!journal) {
    // Damaged, foreign or not ours to obey: what it says is not to be trusted, and keeping it
    // would stop every later run. It goes, nothing it names is touched, and a verify repairs
    // whatever it left against the installed record.
    log_warn("{}; setting it aside", journal.error());
    if (work) remove_apply_journal(work->get());
    return {};
  }
  if (!*journal) return {};
  const ApplyJournal& interrupted = **journal;
  HeldSignals held;
  if (interrupted.complete) {
    log_info("finishing the interrupted update to build {}", interrupted.manifest.build);
    auto finished = finalize_install(interrupted.manifest, folder);
    if (finished) held.record_outcome("the interrupted update was finished first");
    return finished;
  }
  log_info("rolling back the interrupted update to build {} ({} of {} move(s) begun)",
           interrupted.manifest.build, interrupted.started, interrupted.moves.size());
  std::optional<JournalWriter> writer;
  if (work) {
    if (auto opened = JournalWriter::open(folder)) writer = std::move(*opened);
  }
  if (const std::size_t failed = rollback_moves(interrupted, folder, writer ? &*writer : nullptr);
      failed > 0) {
    // Something stands where a move would go back (each one is logged): kept, the journal
    // would stop every run from now on. The folder is left as it is for a verify to repair.
    log_warn("could not undo {} move(s) of the interrupted update of {}; dropping its journal",
             failed, install_dir.string());
  }
  if (work) remove_apply_journal(work->get());
  held.record_outcome("the interrupted update was rolled back first");
  return {};
}

Status recover_if_unlocked(InstallFolder& folder) {
  if (folder.locked() || !has_apply_journal_entry(folder)) return {};
  if (auto taken = folder.lock(); !taken) {
    if (taken.error().held()) {
      log_info("an update is in progress in {}; checking it as it is ({})", folder.path().string(),
               taken.error().text);
    } else {
      log_info(
          "the interrupted update in {} cannot be recovered from here; checking it as it "
          "is ({})",
          folder.path().string(), taken.error().text);
    }
    return {};
  }
  auto recovered = recover_interrupted_apply(folder);
  folder.release();
  return recovered;
}

}  // namespace kelvaro
