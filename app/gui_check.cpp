/*
 * Runs the engine's update check against the state's install folder and reduces its result to one
 * of three outcomes. Recovery of an interrupted apply comes first, and an error there or in the
 * check is passed on before any outcome is built. An offered update can then be copied into the
 * smaller form for display, which leaves out the manifest and the updater version.
 */
#include "app/gui_check.h"

#include <utility>

#include "app/state.h"
#include "engine/pipeline.h"

namespace kelvaro {

UpdateInfo update_info_from(const CheckOutcome::UpdateAvailable& offer) {
  // The build is cut to 32 bits and then read as signed: 4294967297 becomes 1, and 2147483648
  // becomes -2147483648.
  return UpdateInfo{
      .installed_version = offer.installed_version,
      .latest_version = offer.latest_version,
      .history = offer.history,
      .download_estimate = offer.download_estimate,
      .latest_build = static_cast<std::int32_t>(static_cast<std::uint32_t>(offer.latest_build)),
      .critical = offer.critical,
  };
}

CheckOutcome check_outcome(UpdateCheck check) {
  const std::string installed_version = check.installed ? check.installed->version : "";
  switch (check.verdict) {
    case CheckVerdict::FeedAbsent:
    case CheckVerdict::NoRelease:
      return CheckOutcome{CheckOutcome::NoRelease{}};
    case CheckVerdict::UpToDate:
      return CheckOutcome{CheckOutcome::UpToDate{installed_version, check.installed_build()}};
    case CheckVerdict::UpdateAvailable:
      break;
  }
  // Only UpdateAvailable gets here. The manifest and the feed are dereferenced below without a
  // test, so a check with this verdict must carry both.
  const FeedLatest& latest = check.latest();
  return CheckOutcome{CheckOutcome::UpdateAvailable{
      .installed_version = installed_version,
      .latest_version = latest.version,
      .history = std::move(check.history),
      .manifest = std::move(*check.manifest),
      .updater_version = check.feed->updater.version,
      .latest_build = latest.build,
      .download_estimate = check.download_estimate,
      .critical = latest.critical,
  }};
}

Result<CheckOutcome> check_for_update(const GuiState& state) {
  // An apply interrupted in the folder is finished or rolled back before it is read, unless
  // another updater holds the folder and may still be running it.
  if (auto recovered = recover_if_unlocked(state.install_dir()); !recovered) {
    return forward_error(recovered);
  }
  const CheckTarget target{.channel = state.channel,
                           .platform = state.platform,
                           .keys = state.keys,
                           .install_dir = state.install_dir()};
  auto check = check_update(state.client, target,
                            {.force = false, .estimate = true, .history_notes = max_history_notes});
  if (!check) return forward_error(check);
  return check_outcome(std::move(*check));
}

}  // namespace kelvaro
