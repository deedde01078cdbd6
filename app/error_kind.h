#pragma once

// The few kinds of error the window shows in place of the engine's error texts.

#include <cstdint>

namespace kelvaro {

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

}  // namespace kelvaro
