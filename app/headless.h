#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/args.h"
#include "base/result.h"

namespace kelvaro {

enum class Mode : std::uint8_t { Check = 0, Apply = 1, Verify = 2 };

// "Check", "Apply" or "Verify".
std::string_view mode_name(Mode mode);

// The last value of the option as an unsigned 64-bit number by the rule of Args::get_u32:
// none when absent, else the error "--{}: invalid number '{}'".
Result<std::optional<std::uint64_t>> get_u64(const Args& options, std::string_view name);

// Bytes in megabytes (10^6) with one decimal: 1,234,567 -> "1.2", 999 -> "0.0".
std::string megabytes_text(std::uint64_t bytes);

// Whether two paths name the same folder: equal bytes, or equal components.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The headless modes: exit code 0, 10 (--check found an update) or 12 (--verify --dry-run
// found problems), or an error text. `args` are the raw arguments, passed on to a relaunch.
Result<std::uint8_t> run_headless(Mode mode, const Args& options,
                                  std::span<const std::string> args);

}  // namespace kelvaro
