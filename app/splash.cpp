/*
 * Runs the start-up probe: it boots the state, orders the nodes, asks for an update and reports
 * its progress as status lines. A window is opened only for an offer that skipped_build does not
 * silence. Errors inside the probe travel up as texts to run_splash_check, which reports them and
 * turns them into ExitCode::Error while it still holds the instance lock.
 */
#include "app/splash.h"

#include <variant>

#include "app/fatal.h"
#include "app/gui_state.h"
#include "app/instance_lock.h"
#include "app/status_event.h"
#include "app/window_loader.h"
#include "base/log.h"

namespace kelvaro {
namespace {

// Steps after the lock; an error text here becomes the "error" status line.
Result<ExitCode> probe(const Args& options, std::span<const std::string> args,
                       std::uint32_t parent_pid) {
  auto booted = boot_state(options, args, /*removal_mode=*/false);
  if (!booted) return forward_error(booted);
  GuiState& state = *booted;
  state.parent_pid = parent_pid;

  state.set_install_folder_found(value_or_none(state.install_from_exe_dir()));
  if (Status selected = state.select_nodes_once(); !selected) return forward_error(selected);

  auto outcome = check_for_update(state);
  if (!outcome) return forward_error(outcome);
  // Null for both other outcomes, no release and up to date, so both are reported as no-update.
  auto* offer = std::get_if<UpdateInfo>(&outcome->value);
  if (offer == nullptr) {
    const auto& installed = outcome->installed;
    emit_status_event(
        {StatusEvent::NoUpdate{installed ? std::optional(installed->build) : std::nullopt}});
    return ExitCode::Done;
  }

  emit_status_event({StatusEvent::UpdateAvailable{.build = offer->latest_build,
                                                  .version = offer->latest_version,
                                                  .download = offer->download_estimate,
                                                  .critical = offer->critical}});
  // The event is already out, so a silenced offer is still reported. With skipped_build 120,
  // builds 119 and 120 open no window but 121 does; a critical offer ignores the setting.
  const auto& skipped = state.config.skipped_build;
  if (!offer->critical && skipped && offer->latest_build <= *skipped) {
    log_info("update build {} silenced by skipped_build; no window", offer->latest_build);
    return ExitCode::Done;
  }

  // Moves out of `outcome`, so `offer` must not be read after this.
  state.update_info = std::move(*offer);
  auto window = load_window_module();
  if (!window) return forward_error(window);
  return (*window)->run_splash_window(std::move(state));
}

}  // namespace

Result<ExitCode> run_splash_check(const Args& options, std::span<const std::string> args) {
  auto pid_text = options.require("parent-pid");
  if (!pid_text) return forward_error(pid_text);
  // require has ruled out a missing option, so the double dereference of `pid` below finds a
  // value.
  auto pid = options.get_u32("parent-pid");
  if (!pid) return forward_error(pid);

  // Taken before the first status line, so an instance that yields prints none, and held until
  // this function returns, the window's run included.
  auto lock = acquire_instance_lock(args);
  if (!lock) {
    log_info("another updater instance is running; splash-check yields");
    return ExitCode::Done;
  }
  emit_status_event({StatusEvent::Checking{}});
  auto result = probe(options, args, **pid);
  if (!result) {
    report_splash_failure(result.error());
    return ExitCode::Error;
  }
  return *result;
}

}  // namespace kelvaro
