/*
 * Carries an offered update through to its end, with state.update_info as the link between the
 * jobs. The resume job fetches a fresh offer, stores it there and calls the accept job directly,
 * so both run the same sequence: write check, lock and recovery, self-update, pipeline. A step
 * that fails ends the job. state.parent_pid decides whether status events are sent and whether the
 * job ends by starting the application or on the done page.
 */
#include "app/ui/update_flow.h"

#include <variant>

#include "app/gui_state.h"
#include "app/language.h"
#include "app/status_event.h"
#include "app/ui/check_flow.h"
#include "app/ui/check_results.h"
#include "app/ui/closures.h"
#include "app/ui/error_page.h"
#include "app/ui/progress_sinks.h"
#include "app/ui/settings_flow.h"
#include "app/ui/system.h"
#include "base/log.h"
#include "engine/install_folder.h"
#include "engine/installed_record.h"
#include "engine/locate.h"
#include "engine/pipeline.h"
#include "engine/self_update.h"
#include "window/ui_texts.h"

namespace kelvaro {

void run_job(const Job::AcceptUpdate&, GuiState& state, const WindowWeak& window) {
  if (!state.update_info) {
    log_warn("start_update with no pending manifest");
    return;
  }
  // Copied out of the state, so the rest of the job does not depend on the offer staying there.
  const Manifest manifest = state.update_info->manifest;
  const std::string updater_version = state.update_info->updater_version;
  const std::filesystem::path folder_path = state.install_dir();
  if (!ensure_writable_or_elevate(state, window, folder_path)) return;
  InstallFolder folder = InstallFolder::at(folder_path);
  // Has to come before read_installed below, so that the record is read after recovery.
  if (!lock_and_recover(state, window, folder, "update failed")) return;

  if (self_update_wanted(updater_version, folder, state.args)) {
    ui_show_status_progress(window, TextId::UpdatingTheUpdater);
  }
  // Returns only when no self-update is wanted, or when it failed.
  if (Status replaced = self_update_and_relaunch(updater_version, manifest.files, folder,
                                                 state.client, state.args, state.channel);
      !replaced) {
    report_failure(state, window, "self-update failed", replaced.error());
    return;
  }

  const std::optional<Manifest> installed = read_installed(folder);
  // Reached only past the self-update step: a process that replaces itself leaves this event to
  // the relaunched one, and a failed replacement returns before it.
  if (state.parent_pid) emit_status_event({StatusEvent::Accepted{}});
  start_job_progress(state, window);
  WindowObserver observer(window, state.cancel);
  if (Status updated =
          run_update(manifest, folder, installed, state.client, observer, state.parent_pid);
      !updated) {
    finish_job(state, window, std::move(updated.error()), Screen::UpdateAvailablePage);
    return;
  }
  // Another folder chosen with "Change…" is the one the next start finds.
  remember_install_dir(state.config, folder_path);
  if (state.parent_pid) {
    launch_installed_app(state, window);
  } else {
    ui_show_done(window, manifest.version);
  }
}

void run_job(const Job::ResumeAccepted&, GuiState& state, const WindowWeak& window) {
  if (!ensure_nodes_selected(state, window)) return;
  state.set_install_folder_found(value_or_none(state.install_from_exe_dir()));
  ui_show_status_progress(window, TextId::Preparing);
  auto outcome = check_for_update(state);
  if (!outcome) {
    report_failure(state, window, "resume check failed", outcome.error());
    return;
  }
  // Points into outcome, which must stay alive until the move below. Null means the check
  // succeeded with something other than an offer, and that result is shown instead of updating.
  auto* offer = std::get_if<UpdateInfo>(&outcome->value);
  if (offer == nullptr) {
    show_check_result(state, window, std::move(*outcome));
    return;
  }
  // Must be set before the next steps: the view is built from the state and dereferenced
  // unchecked, and the accept job returns at once when no offer is stored.
  state.update_info = std::move(*offer);
  // The offer is not shown, but written: a Cancel comes back to it.
  ui_refresh_update_view(window, *build_update_view(state));
  persist_channel(state);
  log_info("resuming the accepted update after updater self-update");
  run_job(Job::AcceptUpdate{}, state, window);
}

void run_job(const Job::Skip&, GuiState& state, const WindowWeak& window) {
  // Without an offer no build is recorded, but the event and the closing of the window still
  // follow.
  if (state.update_info) {
    state.config.skipped_build = state.update_info->manifest.build;
    persist_config(state);
    log_info("skipped build {}", state.update_info->manifest.build);
  }
  if (state.parent_pid) emit_status_event({StatusEvent::Skipped{}});
  ui_quit(window);
}

void run_job(const Job::LaunchApp&, GuiState& state, const WindowWeak& window) {
  launch_installed_app(state, window);
}

}  // namespace kelvaro
