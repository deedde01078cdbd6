/*
 * Runs the jobs that bring the window to a page: the start, a repeated check and a retry. The
 * start orders the nodes and looks for an installation; one that is found is checked, otherwise
 * the install page follows, after a possible self-update. The checks meet in check_job, which
 * hands its outcome to show_check_result or its error to report_failure. The jobs share one
 * GuiState, so an offer or a retry mark left there is seen by the next job.
 */
#include "app/ui/check_flow.h"

#include <utility>

#include <fmt/format.h>

#include "app/gui_state.h"
#include "app/language.h"
#include "app/ui/check_results.h"
#include "app/ui/closures.h"
#include "app/ui/error_page.h"
#include "app/ui/run_gui.h"
#include "base/args.h"
#include "base/log.h"
#include "base/own_version.h"
#include "engine/self_update.h"
#include "engine/version.h"
#include "window/ui_texts.h"

namespace kelvaro {
namespace {

// A fresh installer replaces itself with the newer updater the feed announces, so that the
// installation runs with it. Returns only when it did not (the reason is in the log).
Status self_update_fresh_installer(GuiState& state, const WindowWeak& window, const Feed& feed) {
  ui_show_status_progress(window, TextId::UpdatingTheInstaller);
  log_info("standalone self-update: {} -> {} (fresh install pending)", kOwnVersion,
           feed.updater.version);
  // The caller has made sure that `latest` is set; without it this dereference is invalid.
  const FeedLatest& latest = *feed.latest;
  auto manifest = state.fetch_manifest(latest.manifest, latest.build);
  if (!manifest) return fail(manifest.error());
  const FileEntry* entry = updater_entry(manifest->files);
  if (entry == nullptr) return fail(fmt::format("manifest has no {}", kUpdaterBinaryName));
  if (Status started = self_update_standalone(*entry, state.client, state.args); !started) {
    return started;
  }
  // Once the replacement has started this process ends, so the function returns on failures only.
  end_process(0);
}

}  // namespace

void run_job(const Job::Boot&, GuiState& state, const WindowWeak& window) {
  if (!ensure_nodes_selected(state, window)) return;
  state.set_install_found(value_or_none(state.find_installation(Purpose::work)));
  if (state.install_dir_found) {
    log_info("gui boot: install found → check");
    check_job(state, window);
    return;
  }
  log_info("gui boot: install not found → fresh install screen");
  // With this argument the self-update is not tried, and the start goes straight to the install
  // page.
  if (!has_arg(state.args, "--self-updated")) {
    auto feed = state.fetch_feed();
    if (!feed) {
      log_info("standalone self-update skipped (feed unavailable): {}", feed.error());
    } else if (*feed && (*feed)->latest && is_newer_than_own((*feed)->updater.version)) {
      // Failures here are only logged: the present installer carries on and can still show its
      // page.
      if (Status updated = self_update_fresh_installer(state, window, **feed); !updated) {
        log_warn("standalone self-update failed: {}; continuing to install screen",
                 updated.error());
      }
    }
  }
  ui_show_install(window);
}

void run_job(const Job::CheckAgain&, GuiState& state, const WindowWeak& window) {
  check_job(state, window);
}

void run_job(const Job::Retry&, GuiState& state, const WindowWeak& window) {
  // A failed fresh installation is tried again from its page, with its folder and options.
  if (std::exchange(state.retry_install, false)) {
    ui_show_install(window);
    return;
  }
  check_job(state, window);
}

bool ensure_nodes_selected(GuiState& state, const WindowWeak& window) {
  if (Status selected = state.select_nodes_once(); !selected) {
    report_failure(state, window, "node select failed", selected.error());
    return false;
  }
  return true;
}

void check_job(GuiState& state, const WindowWeak& window) {
  // The folder is a local that lives through the whole check; a job that already has it open calls
  // the overload below instead.
  InstallFolder folder = InstallFolder::at(state.install_dir());
  check_job(state, window, folder);
}

void check_job(GuiState& state, const WindowWeak& window, InstallFolder& folder) {
  // Dropped before the check, so a failed one leaves no earlier offer in the state;
  // show_check_result stores a new one.
  state.update_info.reset();
  ui_set_screen(window, Screen::CheckingPage);
  auto outcome = check_for_update(state, folder);
  if (!outcome) {
    report_failure(state, window, "check failed", outcome.error());
    return;
  }
  show_check_result(state, window, std::move(*outcome));
}

}  // namespace kelvaro
