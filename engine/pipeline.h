#pragma once

// The update pipeline: wait, plan, download, assemble, apply and finalise.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "engine/apply.h"
#include "engine/download.h"
#include "engine/folder_lock.h"
#include "engine/http.h"
#include "engine/plan.h"
#include "format/chunk_store.h"
#include "format/model.h"

namespace kelvaro {

// The stage of an update or repair job.
enum class Phase : std::uint8_t {
  Preparing = 0,
  Downloading = 1,
  Assembling = 2,
  Applying = 3,
  Finishing = 4,
};

// Called on the pipeline's thread with each phase as it is entered.
using PhaseSink = std::function<void(Phase)>;

struct UpdateOptions {
  std::optional<std::uint32_t> wait_pid;  // the application's process, waited for first
  std::optional<PhaseSink> phase_sink;
  // The renames and removals of apply; tests replace them to make a move fail.
  const FileOps* file_ops = nullptr;
};

// How long run_update waits for the application to exit.
inline constexpr std::chrono::seconds app_exit_timeout{30};

// Calls the sink when there is one.
void notify_phase(const std::optional<PhaseSink>& sink, Phase phase);

// Waits while "/proc/{pid}" exists, in sleeps of at most 100 ms, failing once `timeout` has
// passed or as soon as `cancel` is set.
Status wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout = app_exit_timeout,
                     const std::optional<CancelFlag>& cancel = std::nullopt);

// Brings the install folder to the verified target build: wait, recover an interrupted apply,
// plan, check the disk space, download, assemble, apply (rolled back on failure) and
// finalise, all under the folder's lock. `installed` is the record of what is there.
Status run_update(const Manifest& manifest, const FolderLock& folder,
                  const std::optional<Manifest>& installed, const HttpClient& client,
                  const DownloadOptions& download, const UpdateOptions& options);

// The apply of the plan's changed and removed paths and the finalisation, one step that an
// exit signal waits for; `job` ("update", "repair") names it in the signal's line.
Status apply_and_finalize(const UpdatePlan& plan, const Manifest& manifest,
                          const std::filesystem::path& install_dir,
                          const std::filesystem::path& chunk_root,
                          const std::optional<PhaseSink>& phase_sink, const FileOps& ops,
                          std::string_view job);

// Records the applied build in installed.json, then removes the apply's journal and clears
// the work area: backup, staging tree, staged updater and the build's chunks.
Status finalize_install(const Manifest& manifest, const std::filesystem::path& install_dir,
                        const std::filesystem::path& chunk_root);

// Brings a folder whose apply was interrupted (a crash, a kill, a power cut) back to exactly
// one build, with installed.json to match: the apply is finished when its journal records
// that every move was done, and rolled back otherwise. Nothing to do without a journal. Every
// flow that changes an install folder calls this first, under the folder's lock. A journal
// that cannot be read or obeyed (damaged, a link or a folder, a move outside the folder), or
// whose moves cannot all be undone, is logged and removed, leaving the folder for a verify to
// repair: no journal can stop the runs after it.
Status recover_interrupted_apply(const FolderLock& folder);

// The recovery of the flows that only read the folder: run only when the folder holds a
// journal and no other updater holds the folder's lock, since a read-only mode never rolls
// back or finishes an apply it did not start.
Status recover_if_unlocked(const std::filesystem::path& install_dir);

}  // namespace kelvaro
