#pragma once

// The modes without a window: --check, --apply and --verify.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/args.h"
#include "base/exit_code.h"
#include "base/result.h"

namespace kelvaro {

enum class Mode : std::uint8_t { Check = 0, Apply = 1, Verify = 2 };

// "Check", "Apply" or "Verify".
std::string_view mode_name(Mode mode);

// The headless modes: exit code 0, 10 (--check found an update) or 12 (--verify --dry-run
// found problems), or an error text. `args` are the raw arguments, passed on to a relaunch.
Result<ExitCode> run_headless(Mode mode, const Args& options, std::span<const std::string> args);

}  // namespace kelvaro
