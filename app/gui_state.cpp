/*
 * Builds the start-up state of the window flows and runs the engine's checks on its install
 * folder. The state comes first, since it settles the session and the folders that the checks
 * read. A check for updates recovers an interrupted apply, asks the session and turns the verdict
 * into an outcome that also carries the installed build. Fetching the latest manifest uses the
 * same session check but does no recovery itself.
 */
#include "app/gui_state.h"

#include <utility>

#include "app/language.h"
#include "base/env.h"
#include "engine/config.h"
#include "engine/install_folder.h"
#include "engine/locate.h"
#include "engine/pipeline.h"

namespace kelvaro {

Result<GuiState> boot_state(const Args& options, std::span<const std::string> args,
                            bool removal_mode) {
  // The window flows read the configuration, and log its warning, before the trust setting
  // can fail them.
  Config config = load_startup_config();
  auto session = open_session(options, /*trusted=*/!removal_mode, std::move(config));
  if (!session) return forward_error(session);
  GuiState state(std::move(*session));

  std::optional<std::filesystem::path> settings_dir;
  if (auto dir = config_dir()) settings_dir = *dir;
  // This flag lives outside the state and is set only once the session is open, so an early error
  // return leaves it as it was.
  language_is_russian =
      choose_language(options.get("lang"), state.config.lang, settings_dir, read_env_var);

  const std::filesystem::path target =
      state.target_arg ? std::filesystem::path(*state.target_arg) : default_install_dir();
  state.install_target = resolved_or_given(target);
  state.args.assign(args.begin(), args.end());
  state.elevated = options.has("elevated");
  // The removal works on the installation the way a start finds it, never on the target.
  if (removal_mode) {
    // When nothing is found, both folder fields stay empty and the state is still returned;
    // removal_dir() dereferences install_dir_found, so it must not be called then.
    state.set_install_found(value_or_none(state.find_installation(Purpose::removal)));
  }
  return state;
}

CheckOutcome check_outcome(UpdateCheck check) {
  // Copied, not moved: check.installed itself goes into the outcome in the returns below.
  const std::string installed_version = check.installed ? check.installed->version : "";
  switch (check.verdict) {
    case CheckVerdict::FeedAbsent:
    case CheckVerdict::NoRelease:
      return CheckOutcome{CheckOutcome::NoRelease{}, std::move(check.installed)};
    case CheckVerdict::UpToDate:
      // Braced initializers run left to right, so installed_build() is called while the check
      // still holds its installed build.
      return CheckOutcome{CheckOutcome::UpToDate{installed_version, check.installed_build()},
                          std::move(check.installed)};
    case CheckVerdict::UpdateAvailable:
      break;
  }
  const FeedLatest& latest = check.latest();
  return CheckOutcome{UpdateInfo{
                          .installed_version = installed_version,
                          .latest_version = latest.version,
                          .history = std::move(check.history),
                          .manifest = std::move(*check.manifest),
                          .updater_version = check.feed->updater.version,
                          .latest_build = latest.build,
                          .download_estimate = check.download_estimate,
                          .critical = latest.critical,
                      },
                      std::move(check.installed)};
}

Result<CheckOutcome> check_for_update(const GuiState& state) {
  InstallFolder folder = InstallFolder::at(state.install_dir());
  return check_for_update(state, folder);
}

Result<CheckOutcome> check_for_update(const GuiState& state, InstallFolder& folder) {
  // An apply interrupted in the folder is finished or rolled back before it is read, unless
  // another updater holds the folder and may still be running it.
  if (auto recovered = recover_if_unlocked(folder); !recovered) return forward_error(recovered);
  auto check =
      state.check(folder, {.force = false, .estimate = true, .history_notes = max_history_notes});
  if (!check) return forward_error(check);
  return check_outcome(std::move(*check));
}

Result<Manifest> fetch_latest_manifest(const GuiState& state, const InstallFolder& folder) {
  // Forced because the latest build's manifest is wanted even when that build is already
  // installed.
  auto check = state.check(folder, {.force = true});
  if (!check) return forward_error(check);
  if (!check->manifest) return fail("no releases to verify against");
  return std::move(*check->manifest);
}

}  // namespace kelvaro
