#include "app/ui/install_flow.h"

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <QFile>

#include "app/language.h"
#include "app/state.h"
#include "app/ui/closures.h"
#include "app/ui/desktop.h"
#include "app/ui/errors.h"
#include "app/ui/handle_job.h"
#include "app/ui/progress.h"
#include "app/ui/system.h"
#include "base/log.h"
#include "engine/apply.h"
#include "engine/config.h"
#include "engine/folder_lock.h"
#include "engine/locate.h"
#include "engine/pipeline.h"
#include "engine/uninstall.h"
#include "engine/work_area.h"
#include "window/updater_window.h"

namespace kelvaro {
namespace fs = std::filesystem;
namespace {

// The window's own icon, built into the program.
std::vector<std::uint8_t> app_icon_png() {
  QFile file(QString::fromLatin1(app_icon_resource));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return {bytes.begin(), bytes.end()};
}

}  // namespace

void install_job(GuiState& state, const WindowWeak& window, bool start_menu_shortcut,
                 bool desktop_shortcut) {
  const fs::path target = state.install_target;
  if (is_source_tree(target)) {
    refuse_source_tree(window, target);
    return;
  }
  if (!ensure_writable_or_elevate(state, window, target)) return;
  auto manifest = fetch_latest_manifest(state);
  if (!manifest) {
    report_failure(state, window, "install: no manifest", manifest.error());
    return;
  }
  auto lock = FolderLock::acquire(target);
  if (!lock) {
    report_failure(state, window, "install failed", lock.error().text);
    return;
  }
  const DownloadOptions download = start_job_progress(state, window);
  const UpdateOptions options{
      .wait_pid = std::nullopt, .phase_sink = new_phase_sink(window), .file_ops = nullptr};
  if (Status installed =
          run_update(*manifest, *lock, std::nullopt, state.client, download, options);
      !installed) {
    finish_job(state, window, std::move(installed.error()), InstallPage);
    return;
  }
  if (start_menu_shortcut || desktop_shortcut) {
    write_shortcuts(target, start_menu_shortcut, desktop_shortcut, app_icon_png());
  }
  state.install_dir_found = target;
  state.config.install_dir = target;
  state.config.channel = state.channel;
  persist_config(state);
  ui_show_done(window, manifest->version);
}

void uninstall_job(GuiState& state, const WindowWeak& window, bool delete_all_data) {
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
  ui_show_busy_status(window, language_is_russian ? "Удаление Kelvaro…" : "Removing Kelvaro…");
  std::optional<fs::path> data_folder;
  if (delete_all_data) {
    if (auto dir = config_dir()) data_folder = *dir;
  }
  const bool exe_inside = exe_inside_dir(folder);
  // The folders about to go may hold the current directory.
  std::error_code ec;
  fs::current_path(fs::temp_directory_path(ec), ec);

  remove_shortcuts();
  if (data_folder) {
    log_info("uninstall: removing user data {}", data_folder->string());
    if (Status removed = remove_with_retry(*data_folder); !removed) {
      report_failure(state, window, "uninstall failed", removed.error());
      return;
    }
  }
  if (exe_inside) {
    if (Status removed = remove_running_executable(); !removed) {
      report_failure(state, window, "uninstall failed", "schedule self-delete: " + removed.error());
      return;
    }
    log_info("uninstall: self-delete scheduled (exe removed on exit)");
  }
  log_info("uninstall: removing install tree {}", folder.string());
  if (Status removed = remove_install_tree(folder); !removed) {
    report_failure(state, window, "uninstall failed", removed.error());
    return;
  }
  log_info("uninstall complete; exiting (self-delete on exit)");
  ui_quit(window);
}

}  // namespace kelvaro
