#pragma once

// The few kinds of error the window shows, and the texts of each in both languages.

#include <cstdint>
#include <string_view>

#include "window/ui_language.h"

namespace kelvaro {

// The error kinds the window shows in place of the engine's error texts.
enum class UiErrorKind : std::uint8_t {
  Network = 0,
  Verification = 1,
  DiskFull = 2,
  AppRunning = 3,
  UpdateFailed = 4,
  Generic = 5,
  ElevationFailed = 8,
  // The removal found no installation to remove.
  NotInstalled = 9,
};

// The kind whose words occur first in the lower-cased error text, in the order network,
// verification, disk full, application still running; UpdateFailed when none does.
UiErrorKind classify_error(std::string_view error);

// The kind's text for the window.
std::string_view error_text(UiErrorKind kind, Language language);

}  // namespace kelvaro
