#pragma once

// What the window flows and the splash check carry: the session, the installation, the offered
// update and the run's flags; and the check for updates they make.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/error_kind.h"
#include "base/args.h"
#include "base/result.h"
#include "engine/install_folder.h"
#include "engine/session.h"
#include "engine/update_check.h"
#include "engine/update_observer.h"
#include "format/model.h"

namespace kelvaro {

// The offered update: what the update page shows of it, and what accepting it needs (the
// verified manifest, kept so that it is not fetched again, and the feed's updater version).
struct UpdateInfo {
  std::string installed_version;
  std::string latest_version;
  std::vector<HistoryNotes> history;
  Manifest manifest;
  std::string updater_version;
  std::uint64_t latest_build = 0;
  std::uint64_t download_estimate = 0;
  bool critical = false;
};

// What a check for updates found.
struct CheckOutcome {
  struct NoRelease {};
  struct UpToDate {
    std::string installed_version;
    std::uint64_t installed_build = 0;
  };
  using UpdateAvailable = UpdateInfo;
  std::variant<NoRelease, UpToDate, UpdateAvailable> value;
  // The installed build the check read, so that no one reads the record again to show it.
  std::optional<InstalledBuild> installed;
};

// The session of the window flows and everything else they carry, built once at start-up.
struct GuiState : Session {
  explicit GuiState(Session session) : Session(std::move(session)) {}

  std::filesystem::path install_target;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> install_dir_found;
  // The same installation as it was named, its links not resolved, where the search knows it:
  // the folder a removal takes, since a link standing in the folder's place goes by itself.
  std::optional<std::filesystem::path> install_dir_named;
  // Set by a check that offers an update, cleared by the next check.
  std::optional<UpdateInfo> update_info;
  std::optional<std::uint32_t> parent_pid;
  CancelFlag cancel = make_cancel_flag();
  bool elevated = false;
  std::optional<UiErrorKind> shown_error;  // the error kind on screen, for a language switch
  // Set while a fresh installation runs; an error it shows makes Retry go back to the install
  // page (retry_install) instead of checking, which would offer the build as an update.
  bool installing = false;
  bool retry_install = false;

  // The folder the checks and updates work on: the installation found, else the target.
  const std::filesystem::path& install_dir() const {
    return install_dir_found ? *install_dir_found : install_target;
  }
  // The folder a removal takes, once an installation was found: the one named.
  const std::filesystem::path& removal_dir() const {
    return install_dir_named ? *install_dir_named : *install_dir_found;
  }
  // Records the installation found (none when none was), in both forms.
  void set_install_found(std::optional<FoundInstall> found) {
    install_dir_found.reset();
    install_dir_named.reset();
    if (!found) return;
    install_dir_found = std::move(found->folder);
    install_dir_named = std::move(found->named);
  }
  // The same for an installation known only by its folder (the executable's): no named form,
  // so a removal takes that folder.
  void set_install_folder_found(std::optional<std::filesystem::path> folder) {
    install_dir_named.reset();
    install_dir_found = std::move(folder);
  }
};

// Builds the start-up state from the options, the arguments, config.json, the trust
// configuration and the environment, and sets the language flag. In removal mode no trust
// configuration is built, and the installation is looked for at once (find_install), so that
// the removal page opens on it. Fails only on the trust configuration.
Result<GuiState> boot_state(const Args& options, std::span<const std::string> args,
                            bool removal_mode);

// At most this many history entries get their release notes fetched.
inline constexpr std::size_t max_history_notes = 8;

// The outcome of an engine check made with an estimate and release notes.
CheckOutcome check_outcome(UpdateCheck check);

// Whether the state's channel offers a build newer than the one installed in the state's
// install folder, with the verified manifest, the download estimate and the release notes.
// Changes nothing in the state.
Result<CheckOutcome> check_for_update(const GuiState& state);
// The same in the state's install folder opened already by the job (`folder`).
Result<CheckOutcome> check_for_update(const GuiState& state, InstallFolder& folder);

// The verified manifest of the channel's latest build, checked against the installation in
// `folder`; "no releases to verify against" when the channel has none.
Result<Manifest> fetch_latest_manifest(const GuiState& state, const InstallFolder& folder);

}  // namespace kelvaro
