#include "app/ui/verify_flow.h"

#include <filesystem>

#include "app/gui_state.h"
#include "app/ui/check_flow.h"
#include "app/ui/closures.h"
#include "app/ui/error_page.h"
#include "app/ui/progress_sinks.h"
#include "engine/folder_lock.h"
#include "engine/installed_record.h"
#include "engine/verify.h"

namespace kelvaro {
namespace fs = std::filesystem;

void run_job(const Job::VerifyIntegrity&, GuiState& state, const WindowWeak& window) {
  const fs::path folder = state.install_dir();
  Result<Manifest> manifest = [&]() -> Result<Manifest> {
    if (auto installed = read_installed(folder)) return std::move(*installed);
    return fetch_latest_manifest(state);
  }();
  if (!manifest) {
    report_failure(state, window, "verify: no manifest", manifest.error());
    return;
  }
  // A folder this process cannot write is only compared: a clean one needs no lock, and a
  // finding fails as the repair's first write would.
  auto lock = FolderLock::acquire(folder);
  if (!lock && !lock.error().read_only) {
    report_failure(state, window, "verify failed", lock.error().text);
    return;
  }
  const DownloadOptions download = start_job_progress(state, window);
  auto verified = verify_install(*manifest, folder, lock ? &*lock : nullptr, state.client, download,
                                 new_phase_sink(window));
  if (verified && *verified != ExitCode::Done) verified = fail(lock.error().text);
  if (!verified) {
    finish_job(state, window, std::move(verified.error()), Screen::UpToDatePage);
    return;
  }
  check_job(state, window);
}

}  // namespace kelvaro
