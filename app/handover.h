#pragma once

// The hand-over of a stray copy to the installed updater when that one is newer.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "engine/session.h"

namespace kelvaro {

// Runs `binary --version` with standard output captured and gives the first line of what it
// printed, trimmed, when it exits with code 0 within `limit` (checked every 20 ms; killed
// after). None for every other outcome.
std::optional<std::string> probe_installed_version(
    const std::filesystem::path& binary,
    std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// A copy that does not run from inside the installation hands the run over to the installed
// updater when that one reports a newer version. True when it handed over.
bool hand_over_to_installed(const Session& session, std::span<const std::string> args);

}  // namespace kelvaro
