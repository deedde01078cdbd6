/*
 * Repairs an installation in one pass: choose a manifest, try the lock, recover, verify, then hand
 * the folder to check_job. Failures before progress starts go to report_failure; later ones go
 * through finish_job, which is given the up-to-date page. The lock result is kept until the end
 * because its error text also serves as the failure message of a run without the lock.
 */
#include "app/ui/verify_flow.h"

#include <filesystem>

#include "app/gui_state.h"
#include "app/ui/check_flow.h"
#include "app/ui/closures.h"
#include "app/ui/error_page.h"
#include "app/ui/progress_sinks.h"
#include "engine/install_folder.h"
#include "engine/installed_record.h"
#include "engine/pipeline.h"
#include "engine/verify.h"

namespace kelvaro {
namespace fs = std::filesystem;

void run_job(const Job::VerifyIntegrity&, GuiState& state, const WindowWeak& window) {
  InstallFolder folder = InstallFolder::at(state.install_dir());
  // The installed record comes first, so the fetch happens only when there is none to read.
  Result<Manifest> manifest = [&]() -> Result<Manifest> {
    if (auto installed = read_installed(folder)) return std::move(*installed);
    return fetch_latest_manifest(state, folder);
  }();
  if (!manifest) {
    report_failure(state, window, "verify: no manifest", manifest.error());
    return;
  }
  // A folder this process cannot write is only compared: a clean one needs no lock, and a
  // finding fails as the repair's first write would.
  auto locked = folder.lock();
  // Only a read_only() lock error lets the job go on unlocked; any other one ends it here.
  if (!locked && !locked.error().read_only()) {
    report_failure(state, window, "verify failed", locked.error().text);
    return;
  }
  // Recovery precedes the verification, so that files are compared after an interrupted apply has
  // been dealt with.
  if (locked) {
    if (auto recovered = recover_interrupted_apply(folder); !recovered) {
      report_failure(state, window, "verify failed", recovered.error());
      return;
    }
  }
  start_job_progress(state, window);
  WindowObserver observer(window, state.cancel);
  Result<ExitCode> verified = [&]() -> Result<ExitCode> {
    if (auto recovered = recover_if_unlocked(folder); !recovered) return forward_error(recovered);
    return verify_install(*manifest, folder, /*dry_run=*/false, state.client, observer);
  }();
  if (verified && *verified != ExitCode::Done) verified = fail(locked.error().text);
  if (!verified) {
    finish_job(state, window, std::move(verified.error()), Screen::UpToDatePage);
    return;
  }
  // Reached only when the verification gave Done.
  check_job(state, window, folder);
}

}  // namespace kelvaro
