#pragma once

// Starting another updater process: a detached child, and the hand-over.

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace kelvaro {

// Starts the program with the arguments (the program path is its argv[0]), the environment and
// the standard streams of this process, and no other inherited descriptor; does not wait.
// Gives the child's process id or the operating-system error text.
Result<pid_t> spawn_detached(const std::filesystem::path& program,
                             std::span<const std::string> args);

// Hands the run over to another updater binary with `delegate_args`. Failure:
// "spawn successor updater {}: {}".
Status delegate_to_installed(const std::filesystem::path& binary,
                             std::span<const std::string> args);

}  // namespace kelvaro
