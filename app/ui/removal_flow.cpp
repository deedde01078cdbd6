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
#include "engine/locate.h"
#include "engine/uninstall.h"
#include "window/ui_texts.h"

namespace kelvaro {
namespace fs = std::filesystem;

void run_job(const Job::StartUninstall&, GuiState& state, const WindowWeak& window) {
  if (!state.install_dir_found) {
    auto found = state.find_installation(Purpose::removal);
    if (!found) {
      report_not_installed(state, window, found.error());
      return;
    }
    state.set_install_found(std::move(*found));
  }
  ui_show_uninstall(window, utf8_lossy(state.removal_dir().string()));
}

void run_job(const Job::Uninstall& job, GuiState& state, const WindowWeak& window) {
  // Only the installation found goes, never the install target: without one, nothing is
  // removed, not even the shortcuts or the data.
  if (!state.install_dir_found) {
    report_not_installed(state, window, "no installation found");
    return;
  }
  const fs::path folder_path = *state.install_dir_found;
  const fs::path named = state.removal_dir();
  // A folder chosen by hand may be any folder: never remove one that is not an installation.
  if (!take_named_folder(window, folder_path)) return;
  if (!looks_installed(named)) {
    report_failure(state, window, "uninstall failed",
                   fmt::format("{} is not a Kelvaro installation (no kelvaro)", named.string()));
    return;
  }
  if (!ensure_writable_or_elevate(state, window, folder_path)) return;
  auto removal = RemovalFolder::open(named);
  if (!removal) {
    report_failure(state, window, "uninstall failed", removal.error());
    return;
  }
  // Held until the folder is gone: no other updater moves files in it meanwhile, and one that
  // holds it now keeps it, with the shortcuts and the data.
  if (auto locked = removal->lock(); !locked) {
    report_failure(state, window, "uninstall failed", locked.error().text);
    return;
  }
  ui_show_status_progress(window, TextId::RemovingKelvaro);
  std::optional<fs::path> data_folder;
  if (job.delete_all_data) {
    if (auto dir = config_dir()) data_folder = *dir;
  }
  remove_shortcuts();
  if (Status removed = uninstall_installation(*removal, data_folder); !removed) {
    report_failure(state, window, "uninstall failed", removed.error());
    return;
  }
  log_info("uninstall complete; exiting (self-delete on exit)");
  ui_quit(window);
}

}  // namespace kelvaro
