#include "app/ui/update_flow.h"

#include <variant>

#include "app/language.h"
#include "app/state.h"
#include "app/status.h"
#include "app/ui/check_flow.h"
#include "app/ui/check_results.h"
#include "app/ui/closures.h"
#include "app/ui/errors.h"
#include "app/ui/progress.h"
#include "app/ui/settings_flow.h"
#include "app/ui/system.h"
#include "base/log.h"
#include "engine/folder_lock.h"
#include "engine/installed_record.h"
#include "engine/locate.h"
#include "engine/pipeline.h"
#include "engine/self_update.h"
#include "window/ui_texts.h"

namespace kelvaro {

void run_job(const Job::AcceptUpdate&, GuiState& state, const WindowWeak& window) {
  if (!state.pending_manifest) {
    log_warn("start_update with no pending manifest");
    return;
  }
  const Manifest manifest = *state.pending_manifest;
  const std::filesystem::path folder = state.install_dir();
  if (!ensure_writable_or_elevate(state, window, folder)) return;
  auto lock = FolderLock::acquire(folder);
  if (!lock) {
    report_failure(state, window, "update failed", lock.error().text);
    return;
  }

  if (state.feed_updater_version) {
    const std::string& version = *state.feed_updater_version;
    if (self_update_wanted(version, folder, state.args)) {
      post_status_progress(
          window, std::string(ui_text(TextId::UpdatingTheUpdater, language_is_russian.load())));
    }
    // Returns only when no self-update is wanted, or when it failed.
    if (Status replaced = self_update_and_relaunch(version, manifest.files, *lock, state.client,
                                                   state.args, state.channel);
        !replaced) {
      report_failure(state, window, "self-update failed", replaced.error());
      return;
    }
  }

  const std::optional<Manifest> installed = read_installed(folder);
  if (state.parent_pid) emit_status_event({StatusEvent::Accepted{}});
  const DownloadOptions download = start_job_progress(state, window);
  const UpdateOptions options{
      .wait_pid = state.parent_pid, .phase_sink = new_phase_sink(window), .file_ops = nullptr};
  if (Status updated = run_update(manifest, *lock, installed, state.client, download, options);
      !updated) {
    finish_job(state, window, std::move(updated.error()), Screen::UpdateAvailablePage);
    return;
  }
  if (state.parent_pid) {
    launch_installed_app(state, window);
  } else {
    ui_show_done(window, manifest.version);
  }
}

void run_job(const Job::ResumeAccepted&, GuiState& state, const WindowWeak& window) {
  if (!ensure_nodes_selected(state, window)) return;
  auto found = install_from_exe_dir(state.config, state.target_arg);
  state.install_dir_found =
      found ? std::optional<std::filesystem::path>(std::move(*found)) : std::nullopt;
  post_status_progress(window, std::string(ui_text(TextId::Preparing, language_is_russian.load())));
  auto outcome = check_for_update(state);
  if (!outcome) {
    report_failure(state, window, "resume check failed", outcome.error());
    return;
  }
  auto* offer = std::get_if<CheckOutcome::UpdateAvailable>(&outcome->value);
  if (offer == nullptr) {
    show_check_result(state, window, std::move(*outcome));
    return;
  }
  state.feed_updater_version = offer->updater_version;
  state.pending_manifest = std::move(offer->manifest);
  persist_channel(state);
  log_info("resuming the accepted update after updater self-update");
  run_job(Job::AcceptUpdate{}, state, window);
}

void run_job(const Job::Skip&, GuiState& state, const WindowWeak& window) {
  if (state.pending_manifest) {
    state.config.skipped_build = state.pending_manifest->build;
    persist_config(state);
    log_info("skipped build {}", state.pending_manifest->build);
  }
  if (state.parent_pid) emit_status_event({StatusEvent::Skipped{}});
  ui_quit(window);
}

void run_job(const Job::LaunchApp&, GuiState& state, const WindowWeak& window) {
  launch_installed_app(state, window);
}

}  // namespace kelvaro
