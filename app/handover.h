#pragma once

// The hand-over of a stray copy to the installed updater when that one is newer.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "engine/session.h"

namespace kelvaro {

// The most a version probe reads: more than that is no version line.
inline constexpr std::size_t version_output_limit = 4096;

// The installed updater at `binary`, opened (O_PATH) to be run, when it may run in this
// process's name: a regular file owned by this process's user or by root that others cannot
// write, nor its group unless that is its owner's private group, in a folder of which the same
// holds, so that no other user can have put it there. None when there is no regular file (a link
// counts as none); the error says why the file may not run.
Result<std::optional<UniqueFd>> open_installed_updater(const std::filesystem::path& binary);

// Runs the open file `image` (named `binary`) with "--version", standard output captured,
// and gives the first line of what it printed, trimmed, when it exits with code 0 and closes
// its output within `limit` (checked every 20 ms), having printed at most
// version_output_limit bytes; when it does not, it is killed with what it started. None for
// every other outcome.
std::optional<std::string> probe_installed_version(
    int image, const std::filesystem::path& binary,
    std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// A copy that does not run from inside the installation hands the run over to the installed
// updater when that one reports a newer version. True when it handed over.
bool hand_over_to_installed(const Session& session, std::span<const std::string> args);

}  // namespace kelvaro
