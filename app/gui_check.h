#pragma once

// The check for updates of the window and the splash check, built on the engine's check.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/update_check.h"
#include "format/model.h"

namespace kelvaro {

struct GuiState;

// What a check for updates found.
struct CheckOutcome {
  struct NoRelease {};
  struct UpToDate {
    std::string installed_version;
    std::uint64_t installed_build = 0;
  };
  struct UpdateAvailable {
    std::string installed_version;
    std::string latest_version;
    std::vector<HistoryNotes> history;
    Manifest manifest;
    std::string updater_version;
    std::uint64_t latest_build = 0;
    std::uint64_t download_estimate = 0;
    bool critical = false;
  };
  std::variant<NoRelease, UpToDate, UpdateAvailable> value;
};

// The offered update as the window shows it.
struct UpdateInfo {
  std::string installed_version;
  std::string latest_version;
  std::vector<HistoryNotes> history;
  std::uint64_t download_estimate = 0;
  std::int32_t latest_build = 0;  // the low 32 bits of the offered build
  bool critical = false;
};

UpdateInfo update_info_from(const CheckOutcome::UpdateAvailable& offer);

// At most this many history entries get their release notes fetched.
inline constexpr std::size_t max_history_notes = 8;

// The outcome of an engine check made with an estimate and release notes.
CheckOutcome check_outcome(UpdateCheck check);

// Whether the state's channel offers a build newer than the one installed in the state's
// install folder, with the verified manifest, the download estimate and the release notes.
// Changes nothing in the state.
Result<CheckOutcome> check_for_update(const GuiState& state);

}  // namespace kelvaro
