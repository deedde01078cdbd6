#pragma once

// The process exit codes callers of the updater act on.

#include <cstdint>

namespace kelvaro {

enum class ExitCode : std::uint8_t {
  Done = 0,              // done, or nothing to do
  Error = 1,             // an error text was reported
  InstanceLocked = 3,    // another updater instance holds the lock
  UpdateAvailable = 10,  // --check found an update
  ProblemsFound = 12,    // --verify --dry-run found problems
};

}  // namespace kelvaro
