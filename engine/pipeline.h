#pragma once

// The update pipeline: wait, plan, download, assemble, apply and finalise.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/apply.h"
#include "engine/download.h"
#include "engine/http.h"
#include "engine/install_folder.h"
#include "engine/plan.h"
#include "engine/update_observer.h"
#include "format/chunk_store.h"
#include "format/model.h"

namespace kelvaro {

// How long run_update waits for the application to exit.
inline constexpr std::chrono::seconds app_exit_timeout{30};

// Waits while "/proc/{pid}" exists, in sleeps of at most 100 ms, failing once `timeout` has
// passed or as soon as the observer cancels.
Status wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout = app_exit_timeout,
                     const UpdateObserver& observer = quiet_observer());

// Brings the locked install folder to the verified target build: wait for the application
// (`wait_pid`), plan, check the disk space, download, assemble, apply (rolled back on failure)
// and finalise. `installed` is the record of what is there. The folder was recovered when it
// was locked. `ops` are the renames and removals of apply; tests replace them to make a move
// fail.
Status run_update(const Manifest& manifest, const InstallFolder& folder,
                  const std::optional<Manifest>& installed, const HttpClient& client,
                  UpdateObserver& observer, std::optional<std::uint32_t> wait_pid = std::nullopt,
                  const FileOps& ops = system_file_ops());

// What the steps an update and a repair share are told of the job.
struct UpdateJob {
  std::string_view name;                // "update" or "repair", for an exit signal's line
  const Manifest* installed = nullptr;  // the record of what is there; none hashes every file
  // A repair's extra files, removed in place of the plan's removals.
  const std::vector<std::string>* extra = nullptr;
};

// The steps an update and a repair share, in the locked folder: plan, check the disk space,
// download, assemble, apply and finalise.
Status update_folder(const Manifest& manifest, const InstallFolder& folder, const UpdateJob& job,
                     const HttpClient& client, UpdateObserver& observer, const FileOps& ops);

// The apply of the plan's changed and removed paths and the finalisation, one step that an
// exit signal waits for; `job` ("update", "repair") names it in the signal's line.
Status apply_and_finalize(const UpdatePlan& plan, const Manifest& manifest,
                          const InstallFolder& folder, UpdateObserver& observer, const FileOps& ops,
                          std::string_view job);

// Records the applied build in installed.json, then removes the apply's journal and clears
// the work area: backup, staging tree, staged updater and the build's chunks.
Status finalize_install(const Manifest& manifest, const InstallFolder& folder);

// Brings a folder whose apply was interrupted (a crash, a kill, a power cut) back to exactly
// one build, with installed.json to match: the apply is finished when its journal records
// that every move was done, and rolled back otherwise. Nothing to do without a journal. The
// flows that change the folder run it right after taking its lock (InstallFolder::lock), so
// that nothing after it reads or writes the folder half-applied. A journal that cannot be
// read or obeyed (damaged, a link or a folder, a move outside the folder), or whose moves
// cannot all be undone, is logged and removed, leaving the folder for a verify to repair: no
// journal can stop the runs after it.
Status recover_interrupted_apply(const InstallFolder& folder);

// The recovery of the flows that only read the folder: only when it holds a journal and no
// other updater holds its lock, which is taken for the recovery alone and let go again, since
// a read-only run never rolls back or finishes an apply it did not start. A no-op while this
// run holds the lock (recovered already).
Status recover_if_unlocked(InstallFolder& folder);

}  // namespace kelvaro
