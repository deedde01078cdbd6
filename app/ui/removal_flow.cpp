#include "app/ui/removal_flow.h"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "app/gui_state.h"
#include "app/language.h"
#include "app/ui/closures.h"
#include "app/ui/desktop.h"
#include "app/ui/error_page.h"
#include "app/ui/system.h"
#include "base/log.h"
#include "base/utf8.h"
#include "engine/config.h"
#include "engine/folder_lock.h"
#include "engine/locate.h"
#include "engine/uninstall.h"
#include "window/ui_texts.h"

namespace kelvaro {
namespace fs = std::filesystem;

void run_job(const Job::StartUninstall&, GuiState& state, const WindowWeak& window) {
  if (!state.install_dir_found) {
    auto found = state.find_install();
    if (!found) {
      report_not_installed(state, window, found.error());
      return;
    }
    state.install_dir_found = std::move(*found);
  }
  ui_show_uninstall(window, utf8_lossy(state.install_dir_found->string()));
}

void run_job(const Job::Uninstall& job, GuiState& state, const WindowWeak& window) {
  // Only the installation found goes, never the install target: without one, nothing is
  // removed, not even the shortcuts or the data.
  if (!state.install_dir_found) {
    report_not_installed(state, window, "no installation found");
    return;
  }
  const fs::path folder = *state.install_dir_found;
  // A folder chosen by hand may be any folder: never remove one that is not an installation.
  if (is_source_tree(folder)) {
    refuse_source_tree(window, folder);
    return;
  }
  if (refuse_unfit_folder(window, folder)) return;
  if (!looks_installed(folder)) {
    report_failure(state, window, "uninstall failed",
                   fmt::format("{} is not a Kelvaro installation (no kelvaro)", folder.string()));
    return;
  }
  if (!ensure_writable_or_elevate(state, window, folder)) return;
  // Held until the folder is gone: no other updater moves files in it meanwhile, and one that
  // holds it now keeps it, with the shortcuts and the data.
  auto lock = FolderLock::acquire(folder);
  if (!lock) {
    report_failure(state, window, "uninstall failed", lock.error().text);
    return;
  }
  ui_show_status_progress(window, TextId::RemovingKelvaro);
  std::optional<fs::path> data_folder;
  if (job.delete_all_data) {
    if (auto dir = config_dir()) data_folder = *dir;
  }
  remove_shortcuts();
  if (Status removed = uninstall_installation(folder, data_folder); !removed) {
    report_failure(state, window, "uninstall failed", removed.error());
    return;
  }
  log_info("uninstall complete; exiting (self-delete on exit)");
  ui_quit(window);
}

}  // namespace kelvaro
