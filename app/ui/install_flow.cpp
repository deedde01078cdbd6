/*
 * Carries out a fresh installation and the choice of its folder. The folder job settles
 * install_target, which the installation then reads; with an installation already known, it
 * switches to the chosen folder and checks it instead. The installation tests the folder, fetches
 * the manifest, locks and only then writes files. The state and configuration learn of the new
 * installation after the update has succeeded, so a failed run is not recorded as one.
 */
#include "app/ui/install_flow.h"

#include <filesystem>
#include <vector>

#include <QFile>

#include "app/gui_state.h"
#include "app/ui/check_flow.h"
#include "app/ui/choices.h"
#include "app/ui/closures.h"
#include "app/ui/desktop.h"
#include "app/ui/error_page.h"
#include "app/ui/folder_dialog.h"
#include "app/ui/progress_sinks.h"
#include "app/ui/settings_flow.h"
#include "app/ui/system.h"
#include "base/utf8.h"
#include "engine/install_folder.h"
#include "engine/locate.h"
#include "engine/pipeline.h"
#include "window/updater_window.h"

namespace kelvaro {
namespace fs = std::filesystem;
namespace {

// The window's own icon, built into the program.
std::vector<std::uint8_t> app_icon_png() {
  // A resource that cannot be opened gives an empty vector, and the shortcuts are then written
  // with no icon bytes.
  QFile file(QString::fromLatin1(app_icon_resource));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return {bytes.begin(), bytes.end()};
}

}  // namespace

void run_job(const Job::Install& job, GuiState& state, const WindowWeak& window) {
  state.installing = true;
  // Clears the flag on each way out, including the early returns below, so a failed installation
  // does not leave the state marked as installing.
  struct Ended {
    GuiState& state;
    ~Ended() { state.installing = false; }
  } ended{state};
  const fs::path folder_path = state.install_target;
  // Both folder tests come before the fetch, so a refused or unwritable folder ends the job
  // without waiting for the network.
  if (!take_named_folder(window, folder_path)) return;
  if (!ensure_writable_or_elevate(state, window, folder_path)) return;
  // The manifest is the latest whatever the folder holds, so the folder the build goes into
  // serves for fetching it too.
  InstallFolder folder = InstallFolder::at(folder_path);
  auto manifest = fetch_latest_manifest(state, folder);
  if (!manifest) {
    report_failure(state, window, "install: no manifest", manifest.error());
    return;
  }
  // From here on the folder is locked; the update below must not start without it.
  if (!lock_and_recover(state, window, folder, "install failed")) return;
  start_job_progress(state, window);
  WindowObserver observer(window, state.cancel);
  if (Status installed = run_update(*manifest, folder, std::nullopt, state.client, observer);
      !installed) {
    finish_job(state, window, std::move(installed.error()), Screen::InstallPage);
    return;
  }
  if (job.start_menu_shortcut || job.desktop_shortcut) {
    write_shortcuts(folder_path, job.start_menu_shortcut, job.desktop_shortcut, app_icon_png());
  }
  state.set_install_found(FoundInstall{.folder = folder_path, .named = folder_path});
  remember_install_dir(state.config, folder_path);
  persist_channel(state);
  ui_show_done(window, manifest->version);
}

void run_job(const Job::ChooseFolder&, GuiState& state, const WindowWeak& window) {
  const fs::path start = state.install_dir();
  auto chosen = choose_folder(window, start);
  if (!chosen) return;
  if (!state.install_dir_found) {
    const fs::path candidate = fresh_install_candidate(*chosen);
    auto folder_path = take_named_folder(window, candidate);
    if (!folder_path) return;
    state.install_target = std::move(*folder_path);
    // The page shows the path as the user named it, while install_target holds the one
    // take_named_folder returned.
    ui_set_install_path(window, utf8_lossy(candidate.string()));
    return;
  }
  auto folder_path = take_named_folder(window, *chosen);
  if (!folder_path) return;
  // Both forms are kept: the folder to work in and the name it was chosen by.
  state.set_install_found(FoundInstall{.folder = std::move(*folder_path), .named = *chosen});
  ui_set_install_path(window, utf8_lossy(chosen->string()));
  check_job(state, window);
}

void run_job(const Job::ConfirmChangeFolder&, GuiState& state, const WindowWeak& window) {
  state.install_target = default_install_dir();
  ui_accept_default_folder(window, utf8_lossy(state.install_target.string()));
}

}  // namespace kelvaro
