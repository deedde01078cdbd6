#pragma once

// The splash check: the application's start-up probe with its status lines.

#include <cstdint>
#include <span>
#include <string>

#include "base/args.h"
#include "base/exit_code.h"
#include "base/result.h"

namespace kelvaro {

// The application's start-up probe: one status line per event on standard output; exit code
// 0 or 1. Only a missing or invalid --parent-pid, before the lock, is an error text.
Result<ExitCode> run_splash_check(const Args& options, std::span<const std::string> args);

}  // namespace kelvaro
